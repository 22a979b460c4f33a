// Russian for Qt's own texts: the buttons of message boxes and dialogs
// ("Да", "Нет", "Отмена"), the month and day names of calendars.
#pragma once

class QCoreApplication;

// Installs Qt's Russian translations (Debian qt6-translations-l10n) into the
// application and makes Russian the default locale.  Returns false when the
// translations are not installed (Qt's own texts then stay English).
bool InstallRussianUi(QCoreApplication &app);
