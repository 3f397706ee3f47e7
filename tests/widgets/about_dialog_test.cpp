// The About box both programs show: each program's own title kept as it is,
// the build's version beside it, the licence, every text inside the box and
// clear of the others and of the OK button.
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "version.h"
#include "widgets/about_dialog.h"

class AboutDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void titleKeptAndVersionBeside_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QRect>("titleRect");
    QTest::addColumn<QRect>("noticeRect");
    // Each program's own texts and places (dialog units).
    QTest::newRow("Zentor2") << QStringLiteral("Zentor, v.2.0 2020г") << QRect(42, 14, 114, 8) << QRect(42, 26, 114, 8);
    QTest::newRow("Ostrel") << QStringLiteral("Ostrel, v.2.0 2020г") << QRect(42, 10, 114, 17) << QRect(43, 31, 66, 8);
  }

  void titleKeptAndVersionBeside() {
    QFETCH(QString, title);
    QFETCH(QRect, titleRect);
    QFETCH(QRect, noticeRect);
    scooter::CAboutDlg box({QStringLiteral("О проекте"), title, QStringLiteral("Стенд БК - КМ"), titleRect, noticeRect,
                            QIcon()});
    auto* shownTitle = box.findChild<QLabel*>(QStringLiteral("title"));
    auto* notice = box.findChild<QLabel*>(QStringLiteral("notice"));
    auto* version = box.findChild<QLabel*>(QStringLiteral("version"));
    auto* licence = box.findChild<QLabel*>(QStringLiteral("licence"));
    auto* ok = box.findChild<QPushButton*>();
    QVERIFY(shownTitle && notice && version && licence && ok);
    QCOMPARE(shownTitle->text(), title);
    QCOMPARE(version->text(), QStringLiteral("версия %1").arg(QString::fromUtf8(scooter::kVersion)));

    QVERIFY(box.rect().contains(version->geometry()));
    QVERIFY(!version->geometry().intersects(shownTitle->geometry()));
    QVERIFY(!version->geometry().intersects(notice->geometry()));
    QVERIFY(!version->geometry().intersects(ok->geometry()));
    QCOMPARE(licence->text(), QStringLiteral("Лицензия: GNU GPL версии 3 или новее"));
    QVERIFY(box.rect().contains(licence->geometry()));
    for (QWidget* other : {static_cast<QWidget*>(shownTitle), static_cast<QWidget*>(notice),
                           static_cast<QWidget*>(version), static_cast<QWidget*>(ok)})
      QVERIFY(!licence->geometry().intersects(other->geometry()));
    // The whole texts fit their labels.
    for (QLabel* label : {version, licence})
      QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), qPrintable(label->text()));
  }
};

QTEST_MAIN(AboutDialogTest)
#include "about_dialog_test.moc"
