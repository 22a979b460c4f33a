// Programs the run starts and waits for (the converter of a letter
// template) that do not outlive the run.
#pragma once

class QProcess;

// As GiveStartSignals (termsignals.h), and the program leads a process
// group of its own, so that it can be ended with every program it starts
// in turn (LibreOffice runs its office in a child).
void GiveStartSignalsInOwnGroup(QProcess &process);

// While one of these lives, the run's end (the first termination signal,
// TakeTermination: the display gone) kills the process group it names at
// once, the program and whatever it started, which also ends the wait for
// it.  The group is that of a program started after
// GiveStartSignalsInOwnGroup: its process id.
class EndsWithRun {
public:
    explicit EndsWithRun(long long processGroup);
    ~EndsWithRun();
    EndsWithRun(const EndsWithRun &) = delete;
    EndsWithRun &operator=(const EndsWithRun &) = delete;

private:
    long long group_;
};
