// An up-down control without a buddy: two arrow buttons, one above the
// other. Like the Windows control in its default range, the up arrow
// reports a negative delta and the down arrow a positive one; the handler
// decides what a step means.
#pragma once

#include <QWidget>
#include <functional>

class QToolButton;

namespace scooter {

class UpDownControl : public QWidget {
 public:
  explicit UpDownControl(QWidget* parent = nullptr);

  // Called with -1 (up arrow) or +1 (down arrow).
  void SetHandler(std::function<void(int delta)> handler) { handler_ = std::move(handler); }

  QToolButton* UpArrow() const { return up_; }
  QToolButton* DownArrow() const { return down_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Step(int delta);

  QToolButton* up_;
  QToolButton* down_;
  std::function<void(int)> handler_;
};

}  // namespace scooter
