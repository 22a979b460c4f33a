// The About window; start-up also shows an instance of it as its splash.
#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *parent = nullptr);

    // The splash of start-up: no owner, no border, no OK button, the
    // "please wait" label shown; shown at once and painted.
    static TAboutBox *CreateSplash();

    QFrame *Panel1;
    QLabel *ProgramIcon;
    QLabel *ProductName;
    QLabel *Version;
    QLabel *Label1;  // "Email: "
    QLabel *Label2;  // the contact address (click: new letter)
    QLabel *Label6;  // "Сайт: "
    QLabel *Label7;  // the web address (click: browser)
    QLabel *Label3;  // notice of rights
    QLabel *Label5;  // "please wait", splash only
    QPushButton *OKButton;

    // Product name and the version line of the running program file.
    void FormShow();
    void Label2Click();
    void Label7Click();

    static QString ContactAddress();
    static QString WebAddress();

    // Opens a link with the desktop's handler; tests replace it.
    static std::function<bool(const QUrl &)> OpenUrl;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// The window shown from the help menu, while it exists.
extern TAboutBox *AboutBox;
