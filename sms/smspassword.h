// The gateway password asked for the run: when the settings keep none
// ("Запомнить пароль" not ticked), the SMS commands ask for it and the
// program keeps it, enciphered, in memory until it ends.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TSmsPasswordForm : public QDialog {
    Q_OBJECT
public:
    explicit TSmsPasswordForm(QWidget *parent = nullptr);

    QLabel *Label_text = nullptr;
    QLineEdit *Edit_smsPassword = nullptr;
    QPushButton *BOk = nullptr, *BCancel = nullptr;
};

// Asks for the password and keeps it for the run (SmsRunPassword); false
// when the user cancelled or typed nothing.
bool AskSmsPasswordForRun(QWidget *parent);
// Forgets the password of the run (the gateway refused it).
void ForgetSmsRunPassword();
