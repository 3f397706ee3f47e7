// Qt's own texts (the file dialogs, the standard buttons, the context menu
// of an edit box) in Russian like the rest of the windows: Qt's catalogue
// qtbase_ru.qm, from Qt's translations folder (Debian's
// qt6-translations-l10n) or else from a "translations" folder beside the
// executable, where the Windows zip carries it. Without it Qt's texts stay
// English; that is no error.
#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace scooter {

inline constexpr const char* kQtCatalogue = "qtbase_ru";

// The folders looked in, in order: Qt's translations path, then
// <executable's folder>/translations.
QStringList QtTranslationFolders();

// Installs the first qtbase_ru.qm found in `folders` on `app` (the
// translator lives as long as the application); the folder it came from,
// or an empty string when there was none.
QString InstallQtTranslation(QCoreApplication& app, const QStringList& folders = QtTranslationFolders());

}  // namespace scooter
