// Qt's own texts in Russian: qtbase_ru.qm from the first folder that has
// it (Qt's translations path, then "translations" beside the executable);
// none anywhere leaves Qt's English and is no error.
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include "widgets/qt_translation.h"

namespace {

QString CancelText() {
  QDialogButtonBox buttons(QDialogButtonBox::Cancel);
  return buttons.button(QDialogButtonBox::Cancel)->text();
}

QString QtCatalogue() {
  return QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).filePath(QStringLiteral("qtbase_ru.qm"));
}

}  // namespace

class QtTranslationTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() {
    for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    }
  }

  void foldersLookedIn() {
    const QStringList folders = scooter::QtTranslationFolders();
    QCOMPARE(folders.size(), 2);
    QCOMPARE(folders[0], QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    QCOMPARE(folders[1], QCoreApplication::applicationDirPath() + QStringLiteral("/translations"));
  }

  void noCatalogueLeavesEnglish() {
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    QCOMPARE(scooter::InstallQtTranslation(*qApp, {QString(), empty.path(), QStringLiteral("/nonexistent")}),
             QString());
    QCOMPARE(CancelText(), QStringLiteral("Cancel"));
  }

  // Found in Qt's folder, or, where Qt has none (the Windows zip), in the
  // folder beside the executable.
  void catalogueFound_data() {
    QTest::addColumn<bool>("qtFolderHasIt");
    QTest::newRow("Qt's translations path") << true;
    QTest::newRow("translations beside the executable") << false;
  }

  void catalogueFound() {
    QFETCH(bool, qtFolderHasIt);
    if (!QFile::exists(QtCatalogue())) QSKIP("qtbase_ru.qm is not installed (Debian package qt6-translations-l10n)");
    QTemporaryDir exeDir;
    QVERIFY(exeDir.isValid());
    const QString beside = QDir(exeDir.path()).filePath(QStringLiteral("translations"));
    QVERIFY(QDir().mkpath(beside));
    QVERIFY(QFile::copy(QtCatalogue(), QDir(beside).filePath(QStringLiteral("qtbase_ru.qm"))));
    QTemporaryDir noQt;
    const QString qtFolder = qtFolderHasIt ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : noQt.path();

    QCOMPARE(scooter::InstallQtTranslation(*qApp, {qtFolder, beside}), qtFolderHasIt ? qtFolder : beside);
    QCOMPARE(CancelText(), QStringLiteral("Отмена"));
  }
};

QTEST_MAIN(QtTranslationTest)
#include "qt_translation_test.moc"
