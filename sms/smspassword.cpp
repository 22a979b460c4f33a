/*
 * Builds a modal dialog that asks for the SMS gateway password and keeps OK disabled until
 * something is typed. AskSmsPasswordForRun creates and runs the dialog itself, and on acceptance
 * stores the typed text, enciphered by the global Blowfish object, in SmsRunPassword.
 * ForgetSmsRunPassword clears that value, so callers need only check the boolean result.
 */
#include "smspassword.h"

#include "blowfish.h"
#include "globals.h"
#include "smsengine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TSmsPasswordForm::TSmsPasswordForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SmsPasswordForm"));
    setWindowTitle(QStringLiteral("Пароль СМС-шлюза"));
    auto *root = new QVBoxLayout(this);
    Label_text = new QLabel(QStringLiteral("Пароль СМС-шлюза не сохранён в настройках (не отмечено «Запомнить "
                                           "пароль»).\nВведите пароль: он будет действовать до конца работы "
                                           "программы."));
    Label_text->setObjectName(QStringLiteral("Label_text"));
    Label_text->setWordWrap(true);
    root->addWidget(Label_text);
    Edit_smsPassword = new QLineEdit;
    Edit_smsPassword->setObjectName(QStringLiteral("Edit_smsPassword"));
    Edit_smsPassword->setEchoMode(QLineEdit::Password);
    root->addWidget(Edit_smsPassword);
    auto *row = new QHBoxLayout;
    BOk = new QPushButton(QStringLiteral("OK"));
    BOk->setObjectName(QStringLiteral("BOk"));
    BOk->setDefault(true);
    // OK starts disabled because the edit starts empty; the textChanged handler below enables it
    // once any character is typed and disables it again when the text is erased.
    BOk->setEnabled(false);
    BCancel = new QPushButton(QStringLiteral("Отмена"));
    BCancel->setObjectName(QStringLiteral("BCancel"));
    row->addStretch();
    row->addWidget(BOk);
    row->addWidget(BCancel);
    root->addLayout(row);
    connect(Edit_smsPassword, &QLineEdit::textChanged, this,
            [this](const QString &t) { BOk->setEnabled(!t.isEmpty()); });
    connect(BOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The wrapped text takes the height it needs at this width.
    setMinimumWidth(420);
    adjustSize();
}

bool AskSmsPasswordForRun(QWidget *parent)
{
    TSmsPasswordForm form(parent);
    // Cancel, empty text or a missing Blowfish object each return false and leave SmsRunPassword
    // as it was.
    if (form.exec() != QDialog::Accepted || form.Edit_smsPassword->text().isEmpty() || !Blowfish)
        return false;
    SmsRunPassword = Blowfish->EncryptString(form.Edit_smsPassword->text());
    return true;
}

void ForgetSmsRunPassword()
{
    SmsRunPassword = QString();
}
