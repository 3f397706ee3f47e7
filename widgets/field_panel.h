// "Поля кадра": every field of the frames a program receives (their last
// values) and sends (a spin box each, within the field's range), under any
// protocol, opened from the window's context menu like the frame log
// window. The panel knows no window logic: what it shows and where a value
// set goes come in a FieldPanelSource, and the window refreshes it after
// each of its save–act–load steps (RefreshFieldPanel).
//
// Everything here runs on the window's thread.
#pragma once

#include <QDoubleSpinBox>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "link/frame_log.h"
#include "protocol/protocol_registry.h"

class QGridLayout;
class QGroupBox;
class QLabel;

namespace scooter {

inline constexpr const char* kFieldPanelTitle = "Поля кадра";
inline constexpr const char* kFieldPanelActionName = "fieldPanelAction";

// A field's spin box: the one place a field's value meets a widget. Its
// bounds, step and digits after the point are the field's range, the whole
// of it (a 4-byte field's reach past what an int holds; a field in tenths
// steps by a tenth; a whole field shows no point). A value shown by the
// program sends no signal; a value the user sets (arrows, or Enter after
// typing) goes to the handler.
class FieldSpinBox : public QDoubleSpinBox {
 public:
  FieldSpinBox(const FieldRange& range, QWidget* parent);
  void ShowValue(double value);
  double Value() const { return value(); }
  void OnValueSet(std::function<void(double)> handler);
};

struct FieldPanelSource {
  LinkRole role = LinkRole::Controller;
  // The protocol of the frames sent (nullptr: none is sent), what each of
  // its fields carries, and setting one (the window's own command).
  std::function<const ProtocolDescription*()> sentProtocol;
  std::function<double(const FieldInfo&)> sentValue;
  std::function<void(Field, double)> setSent;
  // The record of the latest frame received (length 0: none yet), and the
  // protocol whose fields are listed until one comes.
  std::function<const FrameLogEntry&()> received;
  std::function<const ProtocolDescription*()> expectedProtocol;
};

class FieldPanel : public QWidget {
  Q_OBJECT
 public:
  FieldPanel(FieldPanelSource source, QWidget* parent);

  // Lists the fields anew where the protocol changed, and shows every value.
  void Refresh();

  // The spin box of a sent field / the value of a received one, by the
  // field's name (nullptr: not listed).
  FieldSpinBox* SentSpin(std::string_view name) const;
  QLabel* ReceivedValue(std::string_view name) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Section {
    QGroupBox* box = nullptr;
    QGridLayout* grid = nullptr;
    const ProtocolDescription* listed = nullptr;
    bool built = false;
    std::vector<FieldInfo> infos;
    std::vector<QWidget*> values;  // a FieldSpinBox (sent) or a QLabel (received), by info
  };
  void List(Section& section, const ProtocolDescription* protocol, Direction direction, const QString& caption,
            bool editable);

  void FitRows();

  FieldPanelSource source_;
  QWidget* content_ = nullptr;
  Section received_;
  Section sent_;
};

// Makes the panel a window of `dialog` and adds "Поля кадра" (Ctrl+F) to
// its context menu.
FieldPanel* InstallFieldPanel(QWidget* dialog, FieldPanelSource source);
// Refreshes the dialog's panel while it shows.
void RefreshFieldPanel(QWidget* dialog);

}  // namespace scooter
