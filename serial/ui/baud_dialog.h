// The baud-rate dialog of both programs ("Скорость"): shows the rate in
// force on the open port, steps it along the ladder with its arrows (or
// takes a typed rate) and applies it on OK. The controller simulator knows
// it as CDskir (template 131), the display simulator as CDskor (template
// 132); only the positions of a few controls differ.
//
// Any rate the port's driver runs is set, also one without a termios speed
// code (14400, 56000 ...). Unlike the old dialog, a rate the driver refuses
// (or text that is no number) is not reported as success: the dialog says
// why and stays open, and CurrentBaud keeps the rate really in force.
#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace scooter {

class SerialPort;

class CDskir : public QDialog {
 public:
  enum class Layout { Controller, Display };

  CDskir(SerialPort& port, Layout layout, QWidget* parent = nullptr);

  // The arrows of the up-down control (also the Up and Down keys in the box).
  void StepUp();
  void StepDown();
  // The rate as last read from the box (the last valid one).
  std::int32_t Rate() const { return rate_; }
  // The error shown, empty when none.
  QString ErrorText() const;

  QLineEdit* RateEdit() const { return edit_; }
  QToolButton* UpArrow() const { return up_; }
  QToolButton* DownArrow() const { return down_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

  // OK: applies the rate; stays open (with the reason shown) when the text
  // is no number or the line refuses the rate.
  void accept() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool SaveRate();
  void LoadRate();
  void ShowError(const QString& text);

  SerialPort& port_;
  std::int32_t rate_ = 0;
  QLineEdit* edit_ = nullptr;
  QToolButton* up_ = nullptr;
  QToolButton* down_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* error_ = nullptr;
};

using CDskor = CDskir;

}  // namespace scooter
