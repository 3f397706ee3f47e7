// One binding table per window: which control shows which member of the
// window's logic, and how. Save moves every control into its member (the
// controls as the user left them), Load moves every member into its control.
// Handlers follow one pattern: save, act on the members, load.
//
// Load blocks each control's signals while it sets it, so a change it makes
// never re-enters a handler halfway through the load with members not yet
// shown.
#pragma once

#include <QString>
#include <string>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QSlider;
class QWidget;

namespace scooter {

class DataExchange {
 public:
  // A line edit or a label: the whole text (UTF-8 in the member).
  void AddText(QWidget* lineEditOrLabel, std::string* member);
  // A decimal integer. Text that is not one keeps the member's last value.
  void AddInt(QLineEdit* edit, int* member);
  // Check state, 0 or 1.
  void AddCheck(QAbstractButton* box, int* member);
  // Selected index, -1 when none (also when an editable combo box holds
  // text of its own that is none of its items).
  void AddComboIndex(QComboBox* combo, int* member);
  // Slider position.
  void AddSliderPosition(QSlider* slider, int* member);

  // Controls to members, in binding order. False when a decimal field did not
  // parse; every other binding is still saved.
  bool Save();
  // Members to controls, in binding order.
  void Load();

  // The controls whose text did not parse at the last Save.
  const std::vector<QWidget*>& Refused() const { return refused_; }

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
  std::vector<Binding> bindings_;
  std::vector<QWidget*> refused_;
};

}  // namespace scooter
