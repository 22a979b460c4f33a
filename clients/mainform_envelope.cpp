// The main window's envelope command: the envelope window of documents/ on
// the client list.
#include "envelopeform.h"
#include "globals.h"
#include "mainform.h"

#include <QMenu>

void TMainForm::ConnectEnvelopeCommands()
{
    // A property on the form records the binding, so repeated calls do not add second connections
    // that would run the command twice per click.
    if (property("envelopeCommandsBound").toBool())
        return;
    setProperty("envelopeCommandsBound", true);
    connect(toolButton(QStringLiteral("ToolButton_Envelop")), &QToolButton::clicked, this,
            [this] { ToolButton_EnvelopClick(); });
    // The same command in the client grid's pop-up menu.
    if (auto *pm = qobject_cast<QMenu *>(control(QStringLiteral("PMClients")))) {
        auto *a = new TMenuAction(QStringLiteral("Напечатать конверты"), pm);
        a->setObjectName(QStringLiteral("Task_Direct_Envelope"));
        pm->addSeparator();
        pm->addAction(a);
        actions_.insert(a->objectName(), a);
        connect(a, &QAction::triggered, this, [this] { ToolButton_EnvelopClick(); });
    }
}

QString TMainForm::EnvelopeRecipientChoices()
{
    // Gives two fixed choices, then the six custom-field captions, all joined by ';'. For captions
    // A to F this is "ФИО руководителя;ФИО контактного лица;A;B;C;D;E;F".
    QString choices = QStringLiteral("ФИО руководителя;ФИО контактного лица;");
    QStringList fields;
    for (int i = 0; i < 6; ++i)
        fields << CustomFieldCaptions[i];
    return choices + fields.join(QLatin1Char(';'));
}

void TMainForm::ToolButton_EnvelopClick()
{
    ShowEnvlpForm(this, *this, QueryClients, QStringLiteral("MainForm.QueryClients"), EnvelopeRecipientChoices());
}
