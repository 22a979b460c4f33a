// The main window's client import: the import window, then the file walked
// by the importer of documents/ while the main window waits.
#include "dialogs.h"
#include "globals.h"
#include "importengine.h"
#include "importform.h"
#include "importprogress.h"
#include "mainform.h"

#include <QCoreApplication>
#include <QProgressBar>

void TMainForm::ConnectImportCommands()
{
    // The property flag binds the action once, however often this runs.
    if (property("importCommandsBound").toBool())
        return;
    setProperty("importCommandsBound", true);
    if (QAction *a = action("BD_Import")) {
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, [this] { BD_ImportClick(); });
    }
}

void TMainForm::SetDelimitedText(const QString &line, QStringList &list, const QString &delimiter)
{
    ::SetDelimitedText(line, list, delimiter);
}

void TMainForm::BD_ImportClick()
{
    // The skip count is reset before the import window opens. If the window leaves ImportRunning
    // false, nothing is imported.
    ImportSkipped = 0;
    EnsureImportForm(this)->exec();
    if (!ImportRunning)
        return;
    const bool russian = CurrentLang == QLatin1String("rus");
    dlg::information(
        QStringLiteral("Если импортируемый файл сейчас открыт ещё в другой программе, то его необходимо закрыть!"));

    // These steps detach scroll handlers, disable controls and disable the window. The closing
    // steps below undo each one whether the run finished, stopped or failed.
    DetachClientScrollHandlers();
    QueryClients.disableControls();
    setEnabled(false);
    TProgressForm *progress = EnsureProgressForm(this);
    QProgressBar *bar = progress->ProgressBar1;
    // The bar holds a 0..1 range until the start hook reports the total. A total of 0 still gives
    // a 1..1 range through std::max.
    bar->setRange(0, 1);
    bar->setValue(0);
    progress->show();
    QCoreApplication::processEvents();

    TClientImporter importer(*this, ImportSettings::FromGlobals());
    bool finished = false;
    QString failure;
    try {
        importer.Open();
        ImportRunHooks hooks;
        hooks.start = [bar](int total) {
            bar->setRange(1, std::max(total, 1));
            bar->setValue(1);
        };
        // Each step is clamped to the maximum, so more steps than the reported total leave the bar
        // full.
        hooks.step = [bar] { bar->setValue(std::min(bar->value() + 1, bar->maximum())); };
        ImportEventThrottle events;
        // Events are processed only when the throttle says they are due, not on every line. The
        // hook returns StopRequested, which RunClientImport gets after each line.
        hooks.afterLine = [this, &events](int lineNo) {
            if (onImportLine)
                onImportLine(lineNo);
            if (events.due())
                QCoreApplication::processEvents();
            return StopRequested;
        };
        finished = RunClientImport(importer, ImportFilePath, hooks);
    } catch (const ImportFileError &e) {
        failure = e.message();
    } catch (const fb::Error &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // The skip count is read even after a failure, so the message can report it.
    ImportSkipped = importer.Skipped();

    // Closing steps, however the run ended.
    progress->hide();
    for (fb::DataSet *ds : {&QueryCity, &QueryLevel, &QueryType, &QueryStaff})
        ds->close();
    try {
        QueryClients.close();
        QueryClients.open();
        QueryClients.first();
    } catch (const fb::Error &e) {
        // A later error is kept only when none came before, so the first failure is the one
        // reported.
        if (failure.isEmpty())
            failure = e.message();
    }
    ImportRunning = false;
    QueryClients.enableControls();
    AttachClientScrollHandlers();
    QueryClientsAfterScroll();
    setEnabled(true);
    try {
        OpenLookups();
        Fill_ComboBox_Filter();
        // The client total is recounted from the database after the import.
        ClientCount = SelectString("Select count(*) c from clients").toInt();
        SetClientCountText(ClientCount);
    } catch (const fb::Error &e) {
        if (failure.isEmpty())
            failure = e.message();
    }

    // Shows an error on failure, a stop notice when the run did not finish, and the end message
    // otherwise. The texts are in Russian when CurrentLang is "rus".
    if (!failure.isEmpty())
        dlg::error(failure + ImportIssuesText(importer, russian));
    else if (!finished)
        dlg::information((russian ? QStringLiteral("Процесс импортирования базы данных остановлен!")
                                  : QStringLiteral("Import of the database is stopped")) +
                         ImportIssuesText(importer, russian));
    else
        dlg::information(ImportEndMessage(importer, russian));
}
