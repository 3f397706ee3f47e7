/*
 * Tries the folders in order and keeps the first catalogue that both loads and installs.
 */
#include "widgets/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace scooter {

QStringList QtTranslationFolders() {
  return {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
          QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
}

QString InstallQtTranslation(QCoreApplication& app, const QStringList& folders) {
  for (const QString& folder : folders) {
    // With an empty folder, load would look in the current directory.
    if (folder.isEmpty()) continue;
    auto* translator = new QTranslator(&app);
    if (translator->load(QString::fromUtf8(kQtCatalogue), folder) && QCoreApplication::installTranslator(translator))
      return folder;
    // The application is its parent, so a failed translator would otherwise stay until exit.
    delete translator;
  }
  return {};
}

}  // namespace scooter
