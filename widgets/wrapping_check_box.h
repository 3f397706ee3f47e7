// A check box whose text wraps onto further lines and starts at the top, as
// the Windows check boxes with the multi-line and top styles do. text()
// stays the control's own text; only the painting wraps it. The whole
// control is clickable.
#pragma once

#include <QCheckBox>

namespace scooter {

class WrappingCheckBox : public QCheckBox {
 public:
  explicit WrappingCheckBox(const QString& text, QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  QRect TextRect() const;
  QRect IndicatorRect() const;
};

}  // namespace scooter
