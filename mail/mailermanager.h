// The campaign manager: running and finished e-mail campaigns.  The main
// window asks it whether a campaign runs before it may close.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

class TMailer;

class TMailerManager {
public:
    TMailerManager();
    ~TMailerManager();

    // True while any campaign of the list is sending.  Takes the list lock.
    bool GetIsWorking() const;

    // A campaign enters the list when it starts and leaves it when it ends.
    void Add(TMailer *mailer);
    void Remove(TMailer *mailer);

private:
    mutable std::mutex listLock_;
    std::vector<TMailer *> mailers_;
};

// The single manager, created at start and freed at the end of the run.
extern TMailerManager *MailerManager;
TMailerManager *EnsureMailerManager();
