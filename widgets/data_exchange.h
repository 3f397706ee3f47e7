// One binding table per window: which control shows which member of the
// window's logic, and how. Save moves every control into its member (the
// controls as the user left them), Load moves every member into its control.
// Handlers follow one pattern: save, act on the members, load.
//
// Load blocks each control's signals while it sets it, so a change it makes
// never re-enters a handler halfway through the load with members not yet
// shown.
#pragma once

#include <QPointer>
#include <QString>
#include <string>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QMessageBox;
class QSlider;
class QWidget;

namespace scooter {

inline constexpr const char* kWholeNumberText = "Введите целое число.";

class DataExchange {
 public:
  // `programName` is the title of the message that asks for a whole number.
  explicit DataExchange(QString programName);

  // A line edit or a label: the whole text (UTF-8 in the member).
  void AddText(QWidget* lineEditOrLabel, std::string* member);
  // A decimal integer (see Save for text that is not one). While the box is
  // disabled it is none of the user's (the COM box when --port names the
  // port): neither saved nor loaded, its member keeps its value.
  void AddInt(QLineEdit* edit, int* member);
  // Check state, 0 or 1.
  void AddCheck(QAbstractButton* box, int* member);
  // Selected index, -1 when none (also when an editable combo box holds
  // text of its own that is none of its items).
  void AddComboIndex(QComboBox* combo, int* member);
  // Slider position.
  void AddSliderPosition(QSlider* slider, int* member);

  // Controls to members, in binding order, for a command of the user's.
  // The save stops at the first number box whose text is not a whole
  // number: the user is told so ("Введите целое число."), the box gets the
  // focus with its text selected, and the result is false, so that the
  // command does not run on the number the box held before.
  bool Save();
  // Controls to members for a refresh the user did not ask for (the link's
  // notifications, many a second): a number box that does not parse keeps
  // its member and nobody is told; the next Load leaves its text as typed.
  void SaveQuietly();
  // Members to controls, in binding order.
  void Load();

  // Signed decimal as the int bindings read it: optional blanks around an
  // optional sign and digits, within the 32-bit range.
  static bool ParseDecimal(const QString& text, int& value);

 private:
  enum class Kind { Text, Int, Check, ComboIndex, SliderPosition };
  struct Binding {
    Kind kind;
    QWidget* control;
    void* member;
  };
  // False for a number box whose text is not a whole number.
  static bool SaveBinding(const Binding& b);
  void AskForWholeNumber(QLineEdit* box);

  QString programName_;
  std::vector<Binding> bindings_;
  std::vector<QWidget*> refused_;  // the number boxes the last save did not take
  QPointer<QMessageBox> asking_;   // the message while it is open
};

}  // namespace scooter

namespace scooter {

// The save–act–load step of every handler that shows its outcome, for a
// window with SaveData and LoadData (its binding table plus whatever else it
// shows). A save refused ends the command before it acts: the action never
// runs on a number the box held before.
template <typename Window, typename Action>
void Command(Window& window, Action&& action) {
  if (!window.SaveData()) return;
  action();
  window.LoadData();
}

}  // namespace scooter
