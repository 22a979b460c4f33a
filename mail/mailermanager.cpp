#include "mailermanager.h"

TMailerManager *MailerManager = nullptr;

TMailerManager::TMailerManager() = default;
TMailerManager::~TMailerManager() = default;

bool TMailerManager::GetIsWorking() const
{
    std::lock_guard lock(listLock_);
    // Campaigns are added by the sender; until then nothing runs.
    return !mailers_.empty();
}

void TMailerManager::Add(TMailer *mailer)
{
    std::lock_guard lock(listLock_);
    mailers_.push_back(mailer);
}

void TMailerManager::Remove(TMailer *mailer)
{
    std::lock_guard lock(listLock_);
    std::erase(mailers_, mailer);
}

TMailerManager *EnsureMailerManager()
{
    if (!MailerManager)
        MailerManager = new TMailerManager;
    return MailerManager;
}
