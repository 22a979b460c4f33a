// The program's application object: no exception thrown by an event handler
// ever reaches Qt's event loop.  Whatever escapes a handler is reported in
// an error box (and a trace line) and the program goes on running.
#pragma once

#include <QApplication>
#include <exception>

class TGuardedApplication : public QApplication {
public:
    TGuardedApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Reports an exception that escaped an event handler: a refusal of a
// "before" hook (AbortError) is silent, anything else shows its text in an
// error box and writes a trace line.  A fault raised while its own box is
// open is traced only (a paint handler that throws would otherwise stack
// boxes without end).  Returns false: the event counts as not handled.
bool ReportEscapedException(std::exception_ptr error, QObject *receiver);
