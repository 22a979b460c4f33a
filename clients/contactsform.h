// The contact persons window: lists the contacts of one client, edits them
// and lets the task card pick one.
#pragma once

#include "fbdb.h"

#include <QDialog>

class TDBGridEh;
class QPushButton;
class QToolButton;

extern int ContactPickerClientId;
extern int PickedContactId;

// A new contact row that holds nothing typed is cancelled (true); any other
// row is left as it is.
bool DropUntouchedNewContact(fb::DataSet &contacts);
// Before a contact is posted: a row without a name is refused with "ФИО не
// может быть пустым!" (AbortError) and keeps what was typed.
void RequireContactName(fb::DataSet &contacts);

class TContactsForm : public QDialog {
    Q_OBJECT
public:
    explicit TContactsForm(QWidget *parent = nullptr);
    ~TContactsForm() override;

    fb::DataSet QueryContacts;
    TDBGridEh *DBGrid_contacts;
    QWidget *DBNavigator;
    QPushButton *Button1;  // "Выбрать"
    QPushButton *Button2;  // "Отмена"

    void FormCreate();
    void FormShow();
    void Button1Click();
    void Button2Click();
    void FormClose();
    void QueryContactsAfterInsert();
    bool QueryContactsBeforePost();
    bool QueryContactsBeforeDelete();
    void QueryContactsAfterDelete();
    // Hands the cell being typed to the row and posts it; false (said)
    // when the row is refused.
    bool SaveTyped();

protected:
    void showEvent(QShowEvent *e) override;
    // Esc over the list closes the window as its title bar does.
    bool eventFilter(QObject *watched, QEvent *e) override;
    void done(int r) override;

private:
    bool closed_ = false;
    bool cancelled_ = false;  // closed by its cancel button
};
