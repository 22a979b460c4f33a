// The main window's address labels: the tool button, the "Задачи" item and
// the label settings of "Настройки".  The work itself is in documents/labels*.
#include "dialogs.h"
#include "globals.h"
#include "labelforms.h"
#include "labels.h"
#include "mainform.h"

void TMainForm::ConnectLabelCommands()
{
    connect(toolButton("ToolButton_PostAddress"), &QToolButton::clicked, this, [this] { ToolButton_PostAddressClick(); });
    QAction *envelope = action("Tasks_envelope");
    envelope->setEnabled(true);
    connect(envelope, &QAction::triggered, this, [this] { Tasks_envelopeClick(); });
    QAction *config = action("Config_address");
    config->setEnabled(true);
    connect(config, &QAction::triggered, this, [this] { Config_addressClick(); });
}

void TMainForm::ToolButton_PostAddressClick()
{
    if (!QueryClients.active())
        return;
    // The card shows one client: its label alone, the client named in the
    // question, whatever the list (out of sight behind the card) has
    // selected.  Its row is read as the list reads it: a card opened from
    // the task page may show a client the list does not hold.
    if (CardOnView()) {
        fb::DataSet &card = QueryClients_Update;
        if (!card.active() || card.isEmpty())
            return;
        const QString name = card.oldValue(card.fieldIndex("NAME_SMALL")).toString().trimmed();
        const bool russian = CurrentLang == QLatin1String("rus");
        const QString question =
            name.isEmpty() ? LabelCountQuestion(1, russian)
            : russian      ? QStringLiteral("Вы действительно хотите напечатать почтовый адрес клиента «%1»?").arg(name)
                           : QStringLiteral("Are you really want print the postal address of «%1»?").arg(name);
        if (!dlg::yesNo(question))
            return;
        std::unique_ptr<fb::DataSet> row = NewDataSetP(
            QString(QueryClients.refreshSQL()).replace(QLatin1String(":OLD_ID_CLIENT"), QLatin1String("?")),
            {card.fieldByName("ID_CLIENT").value()});
        row->open();
        PrintAddressLabels(*this, *row, {});
        return;
    }
    QueryClients.first();
    SelectedClients = &DBGrid1->SelectedRows().List();
    int n = static_cast<int>(SelectedClients->size());
    if (n == 0)
        n = ClientCount > 0 ? ClientCount : QueryClients.recordCount();
    if (n == 0) {
        dlg::information(QStringLiteral("Не выбрано ни одной организации для печати почтовых адресов!"));
        return;
    }
    if (dlg::yesNo(LabelCountQuestion(n, CurrentLang == QLatin1String("rus"))))
        PrintAddressToWord();
}

void TMainForm::Tasks_envelopeClick()
{
    ToolButton_PostAddressClick();
}

void TMainForm::PrintAddressToWord()
{
    // The list page is shown while the labels are made.
    if (CardOnView())
        ToggleClientDetail();
    ClientScrollEventsOn = false;
    QueryClients.disableControls();
    PrintAddressLabels(*this, QueryClients, DBGrid1->SelectedRows().List());
    QueryClients.enableControls();
    ClientScrollEventsOn = true;
    if (QueryClients.active())
        QueryClients.first();
}

void TMainForm::Config_addressClick()
{
    TPrintAddressForm *f = EnsurePrintAddressForm(FIB_DB, this);
    f->gridColumns = [this] {
        QList<std::pair<QString, QString>> cols;
        for (int i = 0; i < DBGrid1->Columns().Count(); ++i)
            cols.append({DBGrid1->Columns()[i]->FieldName(), DBGrid1->Columns()[i]->Title().Caption()});
        return cols;
    };
    f->exec();
}
