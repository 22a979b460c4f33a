/*
 * Builds the window that lists past mass-mail campaigns and their letters, and the viewer that
 * shows one letter as it was sent. In the history window, the campaign data set drives the letters
 * through afterScroll: openLetters rebinds ID_MAILING, reopens the letters and refreshes the state
 * label. Each letter in turn reopens its stored merge values. PeriodChange clears the cached
 * campaign states and reopens everything for the chosen dates. campaignState counts a campaign's
 * letters by outcome once per campaign, and the not-sent column and the label both read those
 * counts. EmailMessageShow merges the stored values into the letter, fetches the campaign's files
 * into a folder per database, points embedded images at their copies and shows the result modally.
 */
#include "emailhistory.h"

#include "dbadmin.h"
#include "dbcontrols.h"
#include "dbgrideh.h"
#include "dbsession.h"
#include "desktopopener.h"
#include "dialogs.h"
#include "failedmailfilter.h"
#include "globals.h"
#include "imagescan.h"
#include "letterfile.h"
#include "mailermanager.h"
#include "mailrecipients.h"
#include "serverfiles.h"
#include "tempcopies.h"
#include "trace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStyle>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

// Can be replaced: it returns the chosen path, or empty on cancel. Overwrite confirmation is
// turned off because N1Click asks itself before replacing a file.
std::function<QString(const QString &)> TEmailForm::AskSavePath = [](const QString &suggested) {
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), QStringLiteral("Сохранить как"), suggested,
                                        QStringLiteral("вложение (*.*)"), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
};

namespace {

// Paired by index with kValueColumns: entry i is the OPTIONS column holding token i, and
// kValueColumns[i] is the EMAIL_WORDS_REPLACE column holding that token's value for one letter.
const char *const kTokenColumns[11] = {"P_IO",     "P_NAME",   "P_SNAME",  "P_CHIEF",  "P_CONTACT", "P_FIELD1",
                                       "P_FIELD2", "P_FIELD3", "P_FIELD4", "P_FIELD5", "P_FIELD6"};
const char *const kValueColumns[11] = {"IO_CONTACT", "NAME",   "NAME_SMALL", "CHIEF",  "CONTACTER", "FIELD1",
                                       "FIELD2",     "FIELD3", "FIELD4",     "FIELD5", "FIELD6"};

// Returned by ApplyStoredMergeValues in place of the merged text when a needed value is missing.
const QString kFailureMarker = QStringLiteral("%@&&&@%");

// Room a header title needs beside its text: the margins and a sort mark.
int titlePadding(const QWidget *header)
{
    const QStyle *st = header->style();
    return 2 * st->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
           st->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + 8;
}

// The width a column needs for its own (last) title level.
int ownTitleWidth(TDBGridEh *g, const TColumnEh *c)
{
    const QHeaderView *h = g->horizontalHeader();
    // Only the part after the last "|" counts: "A|B|C" is measured as "C".
    return h->fontMetrics().horizontalAdvance(c->Title().Caption().section(QLatin1Char('|'), -1)) + titlePadding(h);
}

// Widens the columns so that every title level is shown whole: each column
// takes its own level, and a level shared by neighbouring columns gets what
// it lacks shared out among them.
void fitTitleWidths(TDBGridEh *g)
{
    // Each column first grows to fit its own last title level.
    const QHeaderView *h = g->horizontalHeader();
    const int n = g->Columns().Count();
    QVector<QStringList> parts(n);
    int levels = 1;
    for (int i = 0; i < n; ++i) {
        TColumnEh *c = g->Columns()[i];
        parts[i] = c->Title().Caption().split(QLatin1Char('|'));
        levels = std::max(levels, static_cast<int>(parts[i].size()));
        c->SetWidth(std::max(c->Width(), ownTitleWidth(g, c)));
    }
    // Columns i and j share level k when both titles go deeper than k and agree on every part from
    // 0 to k. A shared part is then a group caption drawn across them.
    auto sharesLevel = [&](int i, int j, int k) {
        if (parts[i].size() <= k + 1 || parts[j].size() <= k + 1)
            return false;
        for (int m = 0; m <= k; ++m)
            if (parts[i][m] != parts[j][m])
                return false;
        return true;
    };
    // For each level above the last, runs of neighbouring columns that share it are found, always
    // compared with the run's first column. A run narrower than its caption gets the shortfall
    // spread by the ceiling: need 200, total 170 and 4 columns add 8 each, 202 in all.
    for (int k = 0; k + 1 < levels; ++k)
        for (int i = 0; i < n;) {
            // A column whose title ends at this level has its own caption here and forms no group.
            if (parts[i].size() <= k + 1) {
                ++i;
                continue;
            }
            int j = i;
            while (j + 1 < n && sharesLevel(i, j + 1, k))
                ++j;
            int total = 0;
            for (int m = i; m <= j; ++m)
                total += g->Columns()[m]->Width();
            const int need = h->fontMetrics().horizontalAdvance(parts[i][k]) + titlePadding(h);
            const int count = j - i + 1;
            if (total < need)
                for (int m = i; m <= j; ++m)
                    g->Columns()[m]->SetWidth(g->Columns()[m]->Width() + (need - total + count - 1) / count);
            i = j + 1;
        }
}

// The room a grid gives its columns: its inside less the row indicator and
// a vertical scroll bar (kept free, so that one showing up later hides no
// column behind a sideways scroll).
int columnRoom(const TDBGridEh *g)
{
    int room = g->width() - 2 * g->frameWidth();
    if (!g->verticalHeader()->isHidden())
        room -= g->verticalHeader()->width();
    // The scroll bar's width is taken off whether or not the bar shows at the moment.
    return room - g->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, g);
}

// Sizes a grid's columns to its room: the stretch column takes what the
// others leave.  When that is less than its title needs, the giving columns
// (at their usual widths otherwise) give up room, shared out among them, down
// to their own titles.
void fitColumnsToRoom(TDBGridEh *g, const QString &stretch, std::initializer_list<std::pair<const char *, int>> giving)
{
    // Without the stretch column nothing changes.
    TColumnEh *target = g->FindColumnByName(stretch);
    if (!target)
        return;
    QList<TColumnEh *> givers;
    for (const auto &[name, usual] : giving)
        if (TColumnEh *c = g->FindColumnByName(QString::fromLatin1(name)); c && c->Visible()) {
            // The givers are reset to their usual width, or their title width if larger, on every
            // call, so a window that grows back gives them their room back.
            c->SetWidth(std::max(usual, ownTitleWidth(g, c)));
            givers << c;
        }
    auto others = [&] {
        int sum = 0;
        for (int i = 0; i < g->Columns().Count(); ++i)
            if (g->Columns()[i] != target && g->Columns()[i]->Visible())
                sum += g->Columns()[i]->Width();
        return sum;
    };
    const int room = columnRoom(g);
    // lack is how far the stretch column's title width exceeds what the other visible columns
    // leave; zero or below means nothing is taken.
    int lack = ownTitleWidth(g, target) - (room - others());
    for (int i = 0; i < givers.size() && lack > 0; ++i) {
        TColumnEh *c = givers[i];
        // Each giver's share is the ceiling of the remaining lack over the givers still left, and
        // no giver goes below its own title. Example: lack 50 with two givers: the first may give
        // 25; if it can give only 10, the second is asked for 40.
        const int share = (lack + static_cast<int>(givers.size()) - i - 1) / (static_cast<int>(givers.size()) - i);
        const int take = std::min(share, c->Width() - ownTitleWidth(g, c));
        if (take > 0) {
            c->SetWidth(c->Width() - take);
            lack -= take;
        }
    }
    // The stretch column takes the rest but never less than its title. When the givers could not
    // cover the lack, the columns together are wider than the room.
    target->SetWidth(std::max(ownTitleWidth(g, target), room - others()));
}

// A stored file name as a plain name inside the letter folder: no folder
// part, no way up.
QString safeName(const QString &stored)
{
    // Backslashes become slashes first, so a path in either style keeps only its last part:
    // "..\\..\\x.pdf" gives "x.pdf". An empty name, "." or ".." becomes "file".
    QString n = QFileInfo(QString(stored).replace(u'\\', u'/')).fileName();
    if (n.isEmpty() || n == QStringLiteral(".") || n == QStringLiteral(".."))
        n = QStringLiteral("file");
    return n;
}

}  // namespace

namespace {

// The fetched copy of a listed attachment.
QString attachmentPath(const QTreeWidgetItem *item, const QString &folder)
{
    // Listed items carry their fetched copy's path under UserRole; without one, the path is built
    // from the shown name.
    const QString local = item->data(0, Qt::UserRole).toString();
    return local.isEmpty() ? folder + u'/' + safeName(item->text(0)) : local;
}

bool ensureFolder(const QString &folder)
{
    QString why;
    // On failure the user is shown the folder and the reason, and false tells the caller to stop.
    if (MakeFolders(folder, why, 0700))
        return true;
    dlg::warning(QStringLiteral("Нет прав на создание папки!\n\n%1: %2").arg(QDir::toNativeSeparators(folder), why));
    return false;
}

QString field(fb::DataSet &ds, const char *name)
{
    // A closed or empty data set, or a missing field, gives empty text, so callers need no checks
    // of their own.
    fb::Field *f = ds.active() && !ds.isEmpty() ? ds.findField(QString::fromLatin1(name)) : nullptr;
    return f ? f->asString() : QString();
}

}  // namespace

QString ApplyStoredMergeValues(const QString &text, const TStoredMerge &merge, QString *replaced)
{
    QString out = text;
    bool failed = false;
    // Tokens are applied in index order, each occurrence replaced by its value. With
    // SendOnlyComplete, any token present whose value is empty makes the result the marker, while
    // *replaced still receives the merged text.
    for (int i = 0; i < 11; ++i) {
        const QString &token = merge.Tokens[i];
        if (token.isEmpty() || !out.contains(token))
            continue;
        if (merge.Values[i].isEmpty() && merge.SendOnlyComplete)
            failed = true;
        out.replace(token, merge.Values[i]);
    }
    if (replaced)
        *replaced = out;
    return failed ? kFailureMarker : out;
}

QString LetterTempFolder()
{
    // The alias's base name, with everything but word characters, dots and hyphens turned to "_",
    // names a folder per database: "C:\\data\\Main db.fdb" gives "Main_db". An empty name or one
    // that starts with a dot gets "_" in front, so it is never "." or "..".
    QString alias = QFileInfo(QString(DatabaseAlias).replace(u'\\', u'/')).completeBaseName();
    alias.replace(QRegularExpression(QStringLiteral("[^\\w.-]")), QStringLiteral("_"));
    if (alias.isEmpty() || alias.startsWith(u'.'))
        alias.prepend(u'_');
    return RunTempFolder() + QStringLiteral("/Letters/") + alias;
}

namespace {

// The width that shows the text whole in a cell of the grid.
int cellWidthFor(const TDBGridEh *grid, const QString &text)
{
    // The text's width in the grid's font plus a fixed margin of 16 pixels.
    return QFontMetrics(grid->font()).horizontalAdvance(text) + 16;
}

}  // namespace

void FitLetterColumns(TDBGridEh *grid)
{
    // Only widens: a column already wider keeps its width, and a missing column is skipped.
    auto fit = [&](const QString &field, const QString &text) {
        if (TColumnEh *c = grid->FindColumnByName(field))
            c->SetWidth(std::max(c->Width(), cellWidthFor(grid, text)));
    };
    fit(QStringLiteral("WHOM"), ClientOwnAddressText);
    fit(QStringLiteral("calc_Message"), QStringLiteral("Выполните двойной щелчок"));
}

QString LetterSentColumnSql()
{
    // A letter without a recorded outcome (its campaign runs, or was cut
    // short) is of unknown fate as far as the history knows.
    return QStringLiteral("case when EMAILS.STATUS = %1 then %2 when EMAILS.STATUS = %3 then %4 else EMAILS.STATUS end "
                          "as STATUS")
        .arg(EmailNotTried)
        .arg(EmailNotSent)
        .arg(EmailPending)
        .arg(EmailUnknown);
}

std::unique_ptr<fb::DataSet> NewMassmailingsDataSet(DbSession &session)
{
    auto ds = session.NewDataSetP(
        QStringLiteral("SELECT MASSMAILINGS.ID_MAILING, MASSMAILINGS.ID_STAFF, MASSMAILINGS.SENDER, MASSMAILINGS.THEME,\n"
                       "  MASSMAILINGS.MESSAGE_TYPE, MASSMAILINGS.MESSAGE_TEXT, MASSMAILINGS.DATE_DO,\n"
                       "  MASSMAILINGS.TIME_DO,\n"
                       // A campaign whose end was never seen (the program
                       // was killed while it ran) has no counts: it shows
                       // those of the letters it recorded.
                       "  coalesce(MASSMAILINGS.TOTAL, (select count(*) from EMAILS e\n"
                       "    where e.ID_MAILING = MASSMAILINGS.ID_MAILING)) as TOTAL,\n"
                       "  coalesce(MASSMAILINGS.SENDED, (select count(*) from EMAILS e\n"
                       "    where e.ID_MAILING = MASSMAILINGS.ID_MAILING and e.STATUS = 1)) as SENDED,\n"
                       "  STAFFS.STAFF\n"
                       "FROM MASSMAILINGS, STAFFS\n"
                       "WHERE\n"
                       "/*FILTER*/ 1=1\n"
                       "/*MyFilter*/\n"
                       " and MASSMAILINGS.ID_STAFF=STAFFS.ID_STAFF\n"
                       "ORDER BY MASSMAILINGS.ID_MAILING DESC"),
        {});
    ds->objectName = QStringLiteral("Query_massmailings");
    return ds;
}

std::unique_ptr<fb::DataSet> NewReplacesWordsDataSet(DbSession &session)
{
    // Bound to one letter's ID_EMAIL; the letters' afterScroll reopens it for each letter.
    auto ds = session.NewDataSetP(QStringLiteral("select ID_EMAIL, NAME, NAME_SMALL, CHIEF, CONTACTER, IO_CONTACT, FIELD1, "
                                                 "FIELD2, FIELD3, FIELD4, FIELD5, FIELD6 from EMAIL_WORDS_REPLACE "
                                                 "where ID_EMAIL = :ID_EMAIL"),
                                  {});
    ds->objectName = QStringLiteral("Query_EmailReplacesWords");
    return ds;
}

// ------------------------------------------------------------ history window

TEmailHistoryForm::TEmailHistoryForm(DbSession &session, QWidget *parent) : QDialog(parent), session_(session)
{
    setObjectName(QStringLiteral("EmailHistoryForm"));
    setWindowTitle(QStringLiteral("История Email-рассылок"));
    setAttribute(Qt::WA_DeleteOnClose);
    Query_massmailings = NewMassmailingsDataSet(session);
    // The letters of one campaign joined to their clients. openLetters binds ID_MAILING, and
    // STATUS is the mapped column from LetterSentColumnSql.
    Query_Emails = session.NewDataSetP(
        QStringLiteral("SELECT EMAILS.ID_EMAIL, EMAILS.ID_MAILING, EMAILS.ID_CLIENT, EMAILS.ID_STAFF, EMAILS.ID_CONTACT,\n"
                       "  EMAILS.WHOM, EMAILS.DATE_DO, EMAILS.TIME_DO, EMAILS.THEME, EMAILS.EMAIL, ") +
            LetterSentColumnSql() +
            QStringLiteral(",\n"
                       "  CLIENTS.NAME_SMALL\n"
                       "FROM EMAILS, CLIENTS\n"
                       "WHERE\n"
                       "/*FILTER*/ 1=1\n"
                       "/*MyFilter*/\n"
                       " and EMAILS.ID_CLIENT=CLIENTS.ID_CLIENT\n"
                       " and EMAILS.ID_MAILING=:ID_MAILING"),
        {});
    Query_Emails->objectName = QStringLiteral("Query_Emails");
    Query_EmailReplacesWords = NewReplacesWordsDataSet(session);

    auto *root = new QVBoxLayout(this);
    auto bold = [](const QString &text) {
        auto *l = new QLabel(text);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        return l;
    };
    auto *top = new QHBoxLayout;
    top->addWidget(bold(QStringLiteral("Проведенные Email-рассылки")));
    top->addSpacing(20);
    top->addWidget(new QLabel(QStringLiteral("Период с")));
    // Both empty at opening: no period.
    DateEdit_from = new TDateEdit;
    DateEdit_from->setObjectName(QStringLiteral("DateEdit_from"));
    DateEdit_to = new TDateEdit;
    DateEdit_to->setObjectName(QStringLiteral("DateEdit_to"));
    top->addWidget(DateEdit_from);
    top->addWidget(new QLabel(QStringLiteral("по")));
    top->addWidget(DateEdit_to);
    ToolButton_errors = new QToolButton;
    ToolButton_errors->setObjectName(QStringLiteral("ToolButton_errors"));
    ToolButton_errors->setText(QStringLiteral("Неотправленные"));
    ToolButton_errors->setToolTip(QStringLiteral("Включить фильтрацию по неотпраленным письмам рассылки"));
    top->addWidget(ToolButton_errors);
    top->addStretch();
    root->addLayout(top);

    DBGridEh_massmailings = new TDBGridEh(this, QStringLiteral("DBGridEh_massmailings"));
    // Letters of unknown fate are neither sent nor not sent; nor are those
    // a running campaign has not come to yet.  A campaign cut short never
    // sent the letters it left without an outcome: they count as not sent.
    DBGridEh_massmailings->DefineCalcField(QStringLiteral("calc_NoSended"), [this](int row) -> QVariant {
        const int t = Query_massmailings->fieldIndex(QStringLiteral("TOTAL"));
        const int s = Query_massmailings->fieldIndex(QStringLiteral("SENDED"));
        const CampaignState st = campaignState(row);
        return Query_massmailings->value(row, t).toInt() - Query_massmailings->value(row, s).toInt() - st.unknown -
               (st.running ? st.pending : 0);
    });

    DBGridEh_massmailings->SetDataSet(Query_massmailings.get());
    auto addColumn = [](TDBGridEh *g, const char *fieldName, const QString &title) {
        TColumnEh *c = g->Columns().Add(QString::fromLatin1(fieldName), title);
        c->Title().SetTitleButton(true);
        return c;
    };
    // A "|" in a title makes header levels; fitTitleWidths later widens the columns so that shared
    // captions such as the date-and-time group fit.
    addColumn(DBGridEh_massmailings, "DATE_DO", QStringLiteral("Рассылка выполнена|Дата"))->SetDisplayFormat("dd.MM.yyyy");
    addColumn(DBGridEh_massmailings, "TIME_DO", QStringLiteral("Рассылка выполнена|Время"));
    addColumn(DBGridEh_massmailings, "SENDER", QStringLiteral("Отправитель"))->SetWidth(160);
    addColumn(DBGridEh_massmailings, "THEME", QStringLiteral("Наименование рассылки"));
    addColumn(DBGridEh_massmailings, "STAFF", QStringLiteral("Ответственный"))->SetWidth(120);
    addColumn(DBGridEh_massmailings, "TOTAL", QStringLiteral("Количество Email-сообщений|Всего"));
    addColumn(DBGridEh_massmailings, "SENDED", QStringLiteral("Количество Email-сообщений|из них|отправлено"));
    // A count: to the right, as the stored counts beside it.
    addColumn(DBGridEh_massmailings, "calc_NoSended", QStringLiteral("Количество Email-сообщений|из них|не отправлено"))
        ->SetAlignment(Qt::AlignRight);
    DBGridEh_massmailings->SetReadOnly(true);
    root->addWidget(DBGridEh_massmailings, 1);

    auto *detail = new QHBoxLayout;
    detail->addWidget(bold(QStringLiteral("Детальная информация по Email-рассылке")));
    detail->addSpacing(20);
    // A stopped campaign says so, with its untried letters, and so does one
    // with letters whose fate is unknown.
    // The text of a campaign cut short is long: it wraps within the room
    // beside the caption instead of widening the window past the screen.
    LabelState = new QLabel;
    LabelState->setObjectName(QStringLiteral("LabelState"));
    LabelState->setWordWrap(true);
    LabelState->setTextFormat(Qt::PlainText);
    // The Ignored horizontal policy lets the label shrink below its text width, so it wraps
    // instead of widening the window.
    LabelState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    LabelState->setMinimumWidth(200);
    detail->addWidget(LabelState, 1);
    root->addLayout(detail);
    DBGridEh_Emails = new TDBGridEh(this, QStringLiteral("DBGridEh_Emails"));
    DBGridEh_Emails->DefineCalcField(QStringLiteral("calc_Message"),
                                     [](int) -> QVariant { return QStringLiteral("Выполните двойной щелчок"); });
    DBGridEh_Emails->SetDataSet(Query_Emails.get());
    addColumn(DBGridEh_Emails, "DATE_DO", QStringLiteral("Письмо отправлено|Дата"))->SetDisplayFormat("dd.MM.yyyy");
    addColumn(DBGridEh_Emails, "TIME_DO", QStringLiteral("Письмо отправлено|Время"));
    addColumn(DBGridEh_Emails, "NAME_SMALL", QStringLiteral("Наименование организации"));
    addColumn(DBGridEh_Emails, "WHOM", QStringLiteral("Получатель"))->SetWidth(180);
    addColumn(DBGridEh_Emails, "EMAIL", QStringLiteral("Email-адрес"))->SetWidth(180);
    addColumn(DBGridEh_Emails, "calc_Message", QStringLiteral("Содержание сообщения"))->SetAlignment(Qt::AlignCenter);
    addColumn(DBGridEh_Emails, "STATUS", QStringLiteral("Отправлено"))->SetCheckboxes(true);
    DBGridEh_Emails->SetReadOnly(true);
    root->addWidget(DBGridEh_Emails, 1);
    // Runs after every column exists. The letters grid gets its content widths first, so fitting
    // its titles can only widen further.
    fitTitleWidths(DBGridEh_massmailings);
    FitLetterColumns(DBGridEh_Emails);
    fitTitleWidths(DBGridEh_Emails);

    // Each move in the campaign list reloads its letters and its state label.
    Query_massmailings->afterScroll = [this](fb::DataSet &) { openLetters(); };
    Query_Emails->afterScroll = [this](fb::DataSet &) {
        // The values are closed first, so an earlier letter's values are never left open; they are
        // reopened only when a letter exists.
        Query_EmailReplacesWords->close();
        if (!Query_Emails->isEmpty()) {
            Query_EmailReplacesWords->setParam(QStringLiteral("ID_EMAIL"),
                                               Query_Emails->fieldByName(QStringLiteral("ID_EMAIL")).value());
            Query_EmailReplacesWords->open();
        }
    };
    DBGridEh_Emails->OnDblClick = [this] {
        // Needs a current letter and a current campaign; an empty list ignores the double-click.
        if (Query_Emails->active() && !Query_Emails->isEmpty() && !Query_massmailings->isEmpty())
            EmailMessageShow(session_, *Query_massmailings, *Query_Emails, *Query_EmailReplacesWords, this);
    };
    // Both dates reopen the list through PeriodChange, which also drops the cached campaign
    // states.
    connect(DateEdit_from, &QDateEdit::dateChanged, this, [this] { PeriodChange(); });
    connect(DateEdit_to, &QDateEdit::dateChanged, this, [this] { PeriodChange(); });
    connect(ToolButton_errors, &QToolButton::clicked, this, [this] { ToolButton_errorsClick(); });
    // Wide enough for every column at its usual width; it fits a 1280 x 800
    // screen with its frame.
    resize(1100, 640);

    // 1.
    PeriodChange();
}

TEmailHistoryForm::~TEmailHistoryForm()
{
    // The grids are child widgets deleted by the base destructor, which runs after the data set
    // members are destroyed. Detaching them here keeps them from touching a freed data set.
    DBGridEh_Emails->SetDataSet(nullptr);
    DBGridEh_massmailings->SetDataSet(nullptr);
}

TEmailHistoryForm::CampaignState TEmailHistoryForm::campaignState(int row)
{
    const int id = Query_massmailings->value(row, Query_massmailings->fieldIndex(QStringLiteral("ID_MAILING"))).toInt();
    // Cached per campaign id until PeriodChange clears states_, so a campaign's counts are asked
    // for once per listing.
    if (auto it = states_.constFind(id); it != states_.constEnd())
        return *it;
    CampaignState st;
    // A campaign whose letters were all sent has none of these; the others
    // are counted once, as their rows come into sight.
    const QVariant total = Query_massmailings->value(row, Query_massmailings->fieldIndex(QStringLiteral("TOTAL")));
    const QVariant sent = Query_massmailings->value(row, Query_massmailings->fieldIndex(QStringLiteral("SENDED")));
    // A campaign whose total equals its sent count keeps all counts zero and needs no query.
    if (total.isNull() || total.toInt() != sent.toInt()) {
        try {
            // One row: the counts of unknown, not-tried and pending letters, then 1 when the
            // campaign's stored TOTAL is null. Both "?" are bound to the campaign id.
            const QVariantList r =
                session_
                    .SelectRowP(QStringLiteral("select count(case when STATUS = %1 then 1 end), "
                                               "count(case when STATUS = %2 then 1 end), "
                                               "count(case when STATUS = %3 then 1 end), "
                                               "(select iif(m.TOTAL is null, 1, 0) from MASSMAILINGS m where "
                                               "m.ID_MAILING = ?) "
                                               "from EMAILS where ID_MAILING = ?")
                                    .arg(EmailUnknown)
                                    .arg(EmailNotTried)
                                    .arg(EmailPending),
                                {id, id})
                    .toList();
            st.unknown = r.value(0).toInt();
            st.notTried = r.value(1).toInt();
            st.pending = r.value(2).toInt();
            // Its end never came: it runs (in this program or another), or
            // the program that ran it ended without seeing its end.
            if (r.value(3).toInt() == 1) {
                // The order decides: a campaign run by this program is running; one this program
                // saw end is neither; only others are checked against the list of running
                // campaigns.
                if (MailerManager && MailerManager->RunsHere(id)) {
                    st.running = true;
                } else if (!(MailerManager && MailerManager->EndedHere(id))) {
                    if (!runningAsked_) {
                        // The list is asked for once per listing and reused for every campaign row
                        // until PeriodChange resets it.
                        running_ = RunningCampaignIds(session_.FIB_DB, &runningKnown_);
                        runningAsked_ = true;
                    }
                    st.running = running_.contains(id);
                    // cut is set only when the list could be read and does not hold the campaign.
                    // An unreadable list sets neither flag.
                    st.cut = runningKnown_ && !st.running;
                }
            }
        } catch (const std::exception &) {
        }
    }
    // A failed query is cached too, with zero counts, so it is not retried for this listing.
    states_.insert(id, st);
    return st;
}

QString TEmailHistoryForm::CampaignStateText(int row)
{
    const CampaignState st = campaignState(row);
    // Example: a cut campaign with 3 pending and 2 unknown letters gives the cut text, the pending
    // text (its not-running wording) and the unknown text, joined by "; ".
    QStringList parts;
    if (st.cut)
        parts << QStringLiteral("Рассылка прервана: программа, которая её отправляла, завершилась аварийно");
    else if (st.running)
        parts << QStringLiteral("Рассылка ещё идёт");
    if (st.pending > 0)
        parts << (st.running ? QStringLiteral("ещё не отправлялось писем: %1")
                             : QStringLiteral("писем без записанного результата (не отправлялись): %1, фильтр "
                                              "«Неотправленные» найдёт их получателей"))
                     .arg(st.pending);
    if (st.notTried > 0)
        parts << (parts.isEmpty() ? QStringLiteral("Рассылка остановлена, не отправлялось писем: %1")
                                  : QStringLiteral("остановлено, не отправлялось писем: %1"))
                     .arg(st.notTried);
    if (st.unknown > 0)
        parts << QStringLiteral("писем без ответа сервера (могли быть доставлены): %1").arg(st.unknown);
    return parts.join(QStringLiteral("; "));
}

void TEmailHistoryForm::openLetters()
{
    // recNo counts from 1 and the cache rows from 0, hence the −1.
    LabelState->setText(Query_massmailings->active() && !Query_massmailings->isEmpty()
                            ? CampaignStateText(Query_massmailings->recNo() - 1)
                            : QString());
    Query_Emails->close();
    // An empty campaign list binds −1, so the letters open empty instead of keeping an old
    // campaign's rows.
    Query_Emails->setParam(QStringLiteral("ID_MAILING"), Query_massmailings->isEmpty()
                                                            ? QVariant(-1)
                                                            : Query_massmailings->fieldByName(QStringLiteral("ID_MAILING")).value());
    Query_Emails->open();
    // Called directly, so the merge values are reopened for the newly opened letters at once.
    if (Query_Emails->afterScroll)
        Query_Emails->afterScroll(*Query_Emails);
}

void TEmailHistoryForm::PeriodChange()
{
    // An empty bound means no bound; a text that is no date is said and
    // the list stays as it is.  The dates are bound as values.
    QDate from(2000, 1, 1), to(2100, 1, 1);
    // A bad date leaves the list and every cache as they were.
    if (!ReadPeriod(DateEdit_from, DateEdit_to, from, to))
        return;
    Query_massmailings->close();
    // The cached states belong to the old rows, so they are reset together with the running list
    // before the reopen.
    states_.clear();
    runningAsked_ = runningKnown_ = false;
    running_.clear();
    Query_massmailings->setFilterMarker(QStringLiteral("/*MyFilter*/"),
                                        QStringLiteral(" and DATE_DO>=:DATE_FROM and DATE_DO<=:DATE_TO"));
    Query_massmailings->setParam(QStringLiteral("DATE_FROM"), from);
    Query_massmailings->setParam(QStringLiteral("DATE_TO"), to);
    Query_massmailings->open();
    openLetters();
}

void TEmailHistoryForm::ToolButton_errorsClick()
{
    // The filter is cleared first, so with no campaign, or no handler, nothing stays filtered;
    // then the window closes.
    MailErrorFilterMailing.clear();
    if (!IsDataSetEmpty(*Query_massmailings) && setMailErrorFilter)
        setMailErrorFilter(Query_massmailings->fieldByName(QStringLiteral("ID_MAILING")).asString());
    close();
}

void TEmailHistoryForm::resizeEvent(QResizeEvent *e)
{
    QDialog::resizeEvent(e);
    // Each resize shares the new room out again.
    FormResize();
}

void TEmailHistoryForm::FormResize()
{
    // The subject and the organisation take the room the grid's other
    // columns leave inside the grid, so every column is in sight at the
    // window's size.
    fitColumnsToRoom(DBGridEh_massmailings, QStringLiteral("THEME"), {{"SENDER", 160}, {"STAFF", 120}});
    // WHOM's usual width is 180, or more when its widest fixed text needs it, so giving room never
    // hides that text.
    fitColumnsToRoom(DBGridEh_Emails, QStringLiteral("NAME_SMALL"),
                     {{"WHOM", std::max(180, cellWidthFor(DBGridEh_Emails, ClientOwnAddressText))}, {"EMAIL", 180}});
}

// ------------------------------------------------------------ letter viewer

TEmailForm::TEmailForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("EmailForm"));
    setWindowTitle(QStringLiteral("Email сообщение"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *root = new QVBoxLayout(this);
    auto *head = new QGridLayout;
    auto line = [&](int row, const QString &caption, const char *name) {
        auto *e = new QLineEdit;
        e->setObjectName(QString::fromLatin1(name));
        e->setReadOnly(true);
        head->addWidget(new QLabel(caption), row, 0);
        head->addWidget(e, row, 1);
        return e;
    };
    Edit_from = line(0, QStringLiteral("Отправитель: "), "Edit_from");
    Edit_to = line(1, QStringLiteral("Кому:"), "Edit_to");
    Edit_theme = line(2, QStringLiteral("Тема: "), "Edit_theme");
    root->addLayout(head);
    WebBrowser1 = new QTextBrowser;
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    // Clicked links do not replace the shown letter.
    WebBrowser1->setOpenLinks(false);
    // Both viewers start hidden; EmailMessageShow shows the one that matches the letter's type.
    WebBrowser1->hide();
    RichEdit1 = new QPlainTextEdit;
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setReadOnly(true);
    RichEdit1->hide();
    root->addWidget(WebBrowser1, 1);
    root->addWidget(RichEdit1, 1);
    Panel_files = new QWidget;
    Panel_files->setObjectName(QStringLiteral("Panel_files"));
    auto *pf = new QVBoxLayout(Panel_files);
    pf->setContentsMargins(0, 0, 0, 0);
    auto *caption = new QLabel(QStringLiteral("Прикрепленные файлы"));
    QFont f = caption->font();
    f.setBold(true);
    caption->setFont(f);
    pf->addWidget(caption);
    ListView1 = new QTreeWidget;
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setHeaderLabels({QStringLiteral("Наименование"), QStringLiteral("Размер (kb)")});
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    ListView1->setFixedHeight(130);
    pf->addWidget(ListView1);
    root->addWidget(Panel_files);
    PopupMenu1 = new QMenu(this);
    QAction *n1 = PopupMenu1->addAction(QStringLiteral("Сохранить как..."));
    n1->setObjectName(QStringLiteral("N1"));
    connect(n1, &QAction::triggered, this, [this] { N1Click(); });
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
        // The menu appears only over a current item, so N1Click always has one to save.
        if (ListView1->currentItem())
            PopupMenu1->popup(ListView1->viewport()->mapToGlobal(p));
    });
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { ListView1DblClick(); });
    resize(820, 640);
    // Set after the window size, so the name column takes most of the list's width.
    ListView1->setColumnWidth(0, 520);
}

void TEmailForm::ListView1DblClick()
{
    QTreeWidgetItem *item = ListView1->currentItem();
    if (!item)
        return;
    const QString folder = LetterTempFolder();
    if (!ensureFolder(folder))
        return;
    const QString path = attachmentPath(item, folder);
    // A file the viewer could not fetch is said as such (no opener is asked
    // to open what is not there).
    if (!QFileInfo(path).isFile()) {
        dlg::warning(QStringLiteral("Файл не получен с сервера базы данных:\n%1").arg(item->text(0)));
        return;
    }
    // An opener that opens nothing leaves the user told where the copy is.
    OpenExistingFile(path, QStringLiteral("Не могу выполнить файл!"));
}

void TEmailForm::N1Click()
{
    QTreeWidgetItem *item = ListView1->currentItem();
    if (!item || !AskSavePath)
        return;
    const QString source = attachmentPath(item, LetterTempFolder());
    const QString target = AskSavePath(item->text(0));
    if (target.isEmpty())
        return;
    // The user confirms before an existing file is removed, since QFile::copy does not overwrite a
    // file that exists.
    if (QFileInfo::exists(target)) {
        if (dlg::show(dlg::Kind::YesNo, QStringLiteral("Копирование"),
                      QStringLiteral("Файл с таким названием уже существует. Переписать поверх?")) != dlg::Answer::Yes)
            return;
        QFile::remove(target);
    }
    if (!QFile::copy(source, target))
        dlg::error(QStringLiteral("Не удалось сохранить файл ") + target);
}

void EmailMessageShow(DbSession &session, fb::DataSet &campaigns, fb::DataSet &letters, fb::DataSet &values,
                      QWidget *parent, const std::function<void(TEmailForm *)> &shown)
{
    // Returns before the busy cursor is set, so nothing needs restoring.
    if (campaigns.isEmpty() || letters.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // 1.
    QStringList cols;
    for (const char *c : kTokenColumns)
        cols << QString::fromLatin1(c);
    // The row is the 11 token columns then SEND, so index 11 of opt is the send-only-complete
    // flag.
    cols << QStringLiteral("SEND");
    const QVariantList opt =
        session.SelectRowP(QStringLiteral("select first 1 ") + cols.join(QStringLiteral(", ")) + QStringLiteral(" from OPTIONS"), {})
            .toList();
    auto *w = new TEmailForm(parent);
    // 2.
    QFile::remove(ProgramFolder() + QStringLiteral("EmailMessage.tmp"));
    QString body = field(campaigns, "MESSAGE_TEXT");
    // 3.
    TStoredMerge merge;
    bool personal = false;
    // Only tokens found in the body make the letter personal; tokens found only in the subject are
    // not replaced.
    for (int i = 0; i < 11; ++i) {
        merge.Tokens[i] = opt.value(i).toString();
        if (!merge.Tokens[i].isEmpty() && body.contains(merge.Tokens[i]))
            personal = true;
    }
    merge.SendOnlyComplete = opt.value(11).toString() == QStringLiteral("да");
    // 4.
    QString subject = field(letters, "THEME");
    if (personal) {
        // Opens the values for this letter when the letters' afterScroll has not.
        if (!values.active()) {
            values.setParam(QStringLiteral("ID_EMAIL"), letters.fieldByName(QStringLiteral("ID_EMAIL")).value());
            values.open();
        }
        for (int i = 0; i < 11; ++i)
            merge.Values[i] = field(values, kValueColumns[i]);
        // The subject takes the returned text, so with SendOnlyComplete a missing value shows the
        // marker. The body takes the merged text through replaced and is always shown merged.
        subject = ApplyStoredMergeValues(subject, merge);
        ApplyStoredMergeValues(body, merge, &body);
    }
    // 5.
    w->Edit_from->setText(field(campaigns, "SENDER"));
    w->Edit_to->setText(field(letters, "EMAIL"));
    w->Edit_theme->setText(subject);
    // 6.
    auto files = session.NewDataSetP(QStringLiteral("select ID_FILE, ID_MAILING, PATH, FILENAME, SIZE, IMAGE_EMBEDED "
                                                    "from MASSMAILING_FILES where MASSMAILING_FILES.ID_MAILING = ? "
                                                    "order by ID_FILE"),
                                     {campaigns.fieldByName(QStringLiteral("ID_MAILING")).value()});
    files->open();
    // 7. A file that cannot be deleted does not stop the clean-up.
    const QString folder = LetterTempFolder();
    // Everything left in the folder, hidden files too, is removed before this letter's files are
    // fetched.
    if (ensureFolder(folder)) {
        const QDir dir(folder);
        for (const QString &n : dir.entryList(QDir::Files | QDir::Hidden))
            QFile::remove(dir.filePath(n));
    }
    // 8.
    const int pathCol = files->fieldIndex(QStringLiteral("PATH"));
    const int nameCol = files->fieldIndex(QStringLiteral("FILENAME"));
    const int sizeCol = files->fieldIndex(QStringLiteral("SIZE"));
    const int imageCol = files->fieldIndex(QStringLiteral("IMAGE_EMBEDED"));
    // Each file is shown under the name the letter carried it; it is
    // fetched under that name too unless two files share it, then under
    // the name it is stored under on the server (unique in its campaign).
    QStringList shownNames, local;
    for (int r = 0; r < files->recordCount(); ++r)
        shownNames << CampaignFileShownName(files->value(r, nameCol).toString());
    for (int r = 0; r < files->recordCount(); ++r) {
        // Names are compared without case: "a.pdf" and "A.PDF" are both fetched under their stored
        // server names instead.
        const bool shared = std::count_if(shownNames.begin(), shownNames.end(), [&](const QString &n) {
                                return n.compare(shownNames[r], Qt::CaseInsensitive) == 0;
                            }) > 1;
        local << folder + u'/' + safeName(shared ? files->value(r, pathCol).toString() : shownNames[r]);
    }
    for (int r = 0; r < files->recordCount(); ++r) {
        try {
            // A failed fetch is only traced; the file is still listed, and opening it then gives
            // the warning.
            LoadFileFromServer(session.FIB_DB, files->value(r, pathCol).toString(), local[r]);
        } catch (const std::exception &e) {
            QZ_TRACE(QStringLiteral("letter file not fetched: ") + QString::fromUtf8(e.what()));
        }
    }
    // 9.
    QStringList lines = body.split(u'\n');
    try {
        // Sources that start with "cid" are rewritten: number n becomes the local copy of the file
        // whose IMAGE_EMBEDED equals n, or the folder when none does. A range_error from the scan
        // is traced and the letter is still shown.
        ScanImageSources(
            lines, [](const QString &after) { return after.startsWith(QStringLiteral("cid")); },
            [&](int n, const QString &) {
                for (int r = 0; r < files->recordCount(); ++r)
                    if (files->value(r, imageCol).toInt() == n)
                        return QUrl::fromLocalFile(local[r]).toString();
                return QUrl::fromLocalFile(folder).toString();
            });
    } catch (const std::range_error &e) {
        QZ_TRACE(QString::fromUtf8(e.what()));
    }
    body = lines.join(u'\n');
    // 10. and 11.
    const QString type = field(campaigns, "MESSAGE_TYPE");
    // The page holds the letter: the owner's alone.
    WriteOwnerOnlyFile(ProgramFolder() + QStringLiteral("EmailMessage.tmp"), body.toUtf8());
    // Types other than "html" and "text" leave both viewers hidden.
    if (type == QStringLiteral("html")) {
        // Lets relative image sources resolve to the fetched copies.
        w->WebBrowser1->setSearchPaths({folder});
        w->WebBrowser1->setHtml(body);
        w->WebBrowser1->show();
    } else if (type == QStringLiteral("text")) {
        w->RichEdit1->setPlainText(body);
        w->RichEdit1->show();
    }
    // 12. and 13.
    w->ListView1->clear();
    for (int r = 0; r < files->recordCount(); ++r)
        if (files->value(r, imageCol).toInt() == 0) {
            QTreeWidgetItem *item = AddFileListItemNoUser(local[r], QString(), w->ListView1);
            if (item) {
                // The item shows the letter's name for the file and keeps the local path under
                // UserRole, where attachmentPath reads it.
                item->setText(0, shownNames[r]);
                item->setData(0, Qt::UserRole, local[r]);
                item->setText(1, QString::number(LetterAttachmentKb(files->value(r, sizeCol).toLongLong())));
                item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            }
        }
    w->Panel_files->setVisible(w->ListView1->topLevelItemCount() > 0);
    // Restored before the shown callback and the modal run, so the open window does not keep the
    // busy cursor.
    QApplication::restoreOverrideCursor();
    // 14.
    if (shown)
        shown(w);
    // Runs modally; the window deletes itself when closed.
    w->exec();
}
