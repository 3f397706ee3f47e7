#include "widgets/window_items.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QWidget>

#include "link/serial_port.h"

namespace scooter {

void InstallWindowItems(QWidget* window, std::function<void()> about, std::function<void()> baud,
                        const QString& aboutText) {
  const QString aboutLabel =
      aboutText.isEmpty() ? QStringLiteral("&О проекте %1...").arg(QCoreApplication::applicationName()) : aboutText;

  auto* aboutAction = new QAction(aboutLabel, window);
  aboutAction->setObjectName(kAboutActionName);
  aboutAction->setShortcut(QKeySequence(Qt::Key_F1));
  aboutAction->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(aboutAction, &QAction::triggered, window, [about = std::move(about)] {
    if (about) about();
  });

  auto* baudAction = new QAction(QString::fromUtf8(kBaudItemText), window);
  baudAction->setObjectName(kBaudActionName);
  baudAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
  baudAction->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(baudAction, &QAction::triggered, window, [baud = std::move(baud)] {
    if (baud) baud();
  });

  auto* separator = new QAction(window);
  separator->setSeparator(true);

  window->addAction(aboutAction);
  window->addAction(separator);
  window->addAction(baudAction);
  window->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void ShowAboutBox(QWidget* window, const AboutBox& box) {
  CAboutDlg about(box, window);
  about.exec();
}

void ShowBaudDialog(QWidget* window, SerialPort& port, CDskir::Layout layout) {
  if (!port.PortConnected()) return;
  CDskir dialog(port, layout, window);
  dialog.exec();
}

}  // namespace scooter
