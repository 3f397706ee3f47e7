// A label of the windows' narrow status places (the connection result, the
// read status, the port information line). A text that fits, as QLabel
// wraps it, shows as QLabel shows it; one that does not wraps at blanks
// only and shows a word wider than the label, a device path given with
// --port most often, with its middle left out
// ("/dev/serial/by-id/usb-FT…-if00-port0"), so both the start and the name
// of the device stay in sight; lines beyond its height are left out with an
// ellipsis at the end. text() stays the whole
// text (the data exchange reads it back), and whenever something is left
// out the tooltip shows the whole text, above the tooltip of its own.
#pragma once

#include <QLabel>
#include <QStringList>

namespace scooter {

class ElidingLabel : public QLabel {
 public:
  using QLabel::QLabel;

  // The lines drawn, in the label's present size and font, when the text
  // does not fit as it is (see Elided).
  QStringList ShownLines() const;
  // Whether ShownLines leaves anything out.
  bool Elided() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool FitsAsItIs() const;
  QStringList Lines(bool* elided) const;
};

}  // namespace scooter
