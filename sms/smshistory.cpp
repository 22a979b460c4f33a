#include "smshistory.h"

#include "dbcontrols.h"
#include "dbgrideh.h"
#include "dbsession.h"
#include "dialogs.h"
#include "gridformat.h"
#include "globals.h"
#include "smsengine.h"
#include "smsgateway.h"
#include "smspassword.h"
#include "smssendform.h"
#include "smstext.h"
#include "smswork.h"
#include "termsignals.h"
#include "trace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <algorithm>
#include <map>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <thread>

QString SmsStatusDisplay(const QVariant &v)
{
    if (v.isNull() || v.toString().isEmpty())
        return QString();
    // A stored message that never left (a stop or a refused login came
    // first) will not go out any more: it was not sent.
    return v.toInt() == 0 ? SmsStatusText(6) : SmsStatusText(v.toInt());
}

int SmsStateColumnWidth(const QFont &font)
{
    const QFontMetrics fm(font);
    int widest = 0;
    for (int status = 0; status <= 16; ++status)
        widest = std::max(widest, fm.horizontalAdvance(SmsStatusText(status)));
    return widest + 16;
}

int SmsResultColumnWidth(const QFont &font)
{
    const QFontMetrics fm(font);
    int widest = 0;
    for (int code = SmsStopped; code <= 1; ++code)
        widest = std::max(widest, fm.horizontalAdvance(SendResultText(code)));
    return widest + 16;
}

QString SmsStateHint(const QString &state, const QVariant &statusEx)
{
    const QString answer = SmsResultDisplay(statusEx);
    return answer.isEmpty() ? state : state + QStringLiteral("\nОтвет шлюза: ") + answer;
}

QString SmsUnknownFateHint(int count)
{
    return QStringLiteral("Неизвестно, отправлены ли сообщения: %1\n"
                          "СМС-шлюз принял запрос, но ответа нет. Прежде чем отправлять их снова, "
                          "обновите данные о доставке (кнопка «Обновить»).")
        .arg(count);
}

QString SmsPartialCostHint(const QString &cost, int unknownCount)
{
    return QStringLiteral("%1: стоимость сообщений, цену которых назвал СМС-шлюз.\n"
                          "Стоимость остальных принятых или, возможно, отправленных сообщений (%2) неизвестна: "
                          "СМС-шлюз не назвал их цену.")
        .arg(cost)
        .arg(unknownCount);
}

QString SmsResultDisplay(const QVariant &v)
{
    return v.isNull() || v.toString().isEmpty() ? QString() : SendResultText(v.toInt());
}

QString SmsTextDisplay(const QVariant &v)
{
    return v.isNull() ? QString() : SmsTextToDisplay(v.toString());
}

QString SmsSuccessPercent(int sended, int delivered)
{
    if (sended == 0)
        return QString();
    QString s = QString::number(delivered * 100.0 / sended, 'f', 1);
    if (s.endsWith(QStringLiteral(".0")))
        s.chop(2);
    return s;
}

QString SmsConfirmText(const QVariant &statusEx, const QVariant &doneDate)
{
    if (statusEx.isNull() || statusEx.toInt() <= 0)
        return QString();
    return doneDate.isNull() || doneDate.toString().isEmpty() ? QStringLiteral("ожидается") : QStringLiteral("получено");
}

namespace {

struct Titles {
    QString total = QStringLiteral("Стоимость всей рассылки (в кредитах)");
    QString price = QStringLiteral("Стоимость СМС (в кредитах)");
};

Titles titlesOf(const QString &valuta, double &factor)
{
    Titles t;
    // The send window's factors; a currency outside its table counts 0.
    const TSmsCurrency currency = SmsCurrency(valuta);
    factor = currency.known() ? currency.factor : 0;
    if (valuta == QStringLiteral("в рублях")) {
        t = {QStringLiteral("Стоимость всей рассылки, руб."), QStringLiteral("Стоимость СМС, руб.")};
    } else if (valuta == QStringLiteral("в евро")) {
        t = {QStringLiteral("Стоимость всей рассылки, евро"), QStringLiteral("Стоимость СМС, евро")};
    } else if (valuta == QStringLiteral("в долларах")) {
        t = {QStringLiteral("Стоимость всей рассылки, $"), QStringLiteral("Стоимость СМС, $")};
    } else if (valuta == QStringLiteral("в украинской гривне")) {
        t = {QStringLiteral("Стоимость всей рассылки, грн"), QStringLiteral("Стоимость СМС, грн")};
    }
    return t;
}

// Keeps the figure columns of a grid whole: each grows to its widest text
// (every row and the footer) when the rows are read, and goes back to its
// width once its texts take less; a text column
// gives up what the columns take beyond the rows' width, down to a least
// width (its cut cells show whole in their hint), each time that width
// changes: so a vertical scroll bar shown beside many rows takes nothing
// of a figure.  A text column the user has sized stays as he left it.
class FigureColumnsFit : public QObject {
public:
    FigureColumnsFit(TDBGridEh *grid, QStringList figures, QString text, int textWidth, int textLeast)
        : QObject(grid), grid_(grid), figures_(std::move(figures)), text_(std::move(text)), textWidth_(textWidth),
          textLeast_(textLeast)
    {
        grid_->viewport()->installEventFilter(this);
    }
    void Fit()
    {
        if (fitting_)
            return;
        fitting_ = true;
        fb::DataSet *ds = grid_->DataSet();
        const int rows = ds && ds->active() ? ds->recordCount() : 0;
        const QFontMetrics cell(grid_->font()), footer(grid_->FooterFont());
        TColumnEh *text = nullptr;
        for (int i = 0; i < grid_->Columns().Count(); ++i) {
            TColumnEh *c = grid_->Columns().ByLogical(i);
            if (!c->Visible())
                continue;
            if (!text && c->FieldName().compare(text_, Qt::CaseInsensitive) == 0)
                text = c;
            if (!figures_.contains(c->FieldName(), Qt::CaseInsensitive))
                continue;
            // The cell's text stands 2 pixels in from each side, the
            // footer's 3, both within the grid lines.
            int need = 0;
            for (int r = 0; r < rows; ++r)
                need = std::max(need, cell.horizontalAdvance(c->DisplayText(r)) + 6);
            if (grid_->FooterRowCount() > 0)
                need = std::max(need, footer.horizontalAdvance(grid_->FooterText(*c)) + 8);
            // Back to the width it had before the fit widened it (its own, or
            // the user's) once its texts take less: a row of a wide figure
            // gone leaves no wide column behind.
            auto given = given_figures_.find(c);
            if (given == given_figures_.end() || c->Width() != given->second)
                base_[c] = c->Width();
            const int width = std::max(base_[c], need);
            if (c->Width() != width)
                c->SetWidth(width);
            given_figures_[c] = width;
        }
        if (text && (given_ < 0 || text->Width() == given_)) {
            int others = 0;
            for (int i = 0; i < grid_->Columns().Count(); ++i) {
                TColumnEh *c = grid_->Columns().ByLogical(i);
                if (c != text && c->Visible())
                    others += c->Width();
            }
            given_ = std::clamp(grid_->viewport()->width() - others, textLeast_, textWidth_);
            text->SetWidth(given_);
        }
        fitting_ = false;
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Resize && static_cast<QResizeEvent *>(e)->size().width() !=
                                               static_cast<QResizeEvent *>(e)->oldSize().width())
            Fit();
        return QObject::eventFilter(o, e);
    }

private:
    TDBGridEh *grid_;
    QStringList figures_;
    QString text_;
    int textWidth_, textLeast_;
    int given_ = -1;  // the text column's width as the fit last gave it
    // Each figure column's width before the fit, and as the fit last gave it.
    std::map<const TColumnEh *, int> base_, given_figures_;
    bool fitting_ = false;
};

QLabel *boldLabel(const QString &text)
{
    auto *l = new QLabel(text);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

}  // namespace

TwSmsManager::TwSmsManager(DbSession &session, QWidget *parent) : QDialog(parent), session_(session)
{
    setObjectName(QStringLiteral("wSmsManager"));
    setWindowTitle(QStringLiteral("История СМС-рассылок"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);

    // Beside the stored columns, the count of the campaign's messages of
    // unknown fate (the gateway took them without an answer): they are
    // neither sent nor unsent until a delivery refresh learns their fate.
    QString unknownFate = QStringLiteral("(SELECT COUNT(*) FROM SMS WHERE SMS.WORK_ID = \"WORK\".WORK_ID AND "
                                               "SMS.STATUS = %1) AS FATE_UNKNOWN")
                                    .arg(SmsFateUnknown);
    // And the count of its messages that may have gone out without the
    // gateway saying what they cost: those of unknown fate, those whose
    // fate a refresh has learned since (the status check tells no cost),
    // and those it accepted without naming their price.  While there are
    // any, the stored cost covers only a part.  The messages of a general
    // campaign carry no price of their own (its cost is the campaign's):
    // a campaign with a cost has unpriced messages only beside priced ones;
    // in a campaign without a cost every accepted message is unpriced.
    // (The two counts are apart: the gateway's acceptance is a code above
    // 0.)
    const QString accepted = QStringLiteral("SMS.WORK_ID = \"WORK\".WORK_ID AND SMS.STATUSEX > 0 AND "
                                            "SMS.STATUS NOT IN (0, 1, 6, 7)");
    const QString costUnknown =
        QStringLiteral(", (SELECT COUNT(*) FROM SMS WHERE SMS.WORK_ID = \"WORK\".WORK_ID AND (SMS.STATUS = %1 OR "
                       "(SMS.STATUSEX = %2 AND SMS.STATUS NOT IN (0, 6)))) + "
                       "CASE WHEN EXISTS (SELECT 1 FROM SMS WHERE SMS.WORK_ID = \"WORK\".WORK_ID AND "
                       "SMS.SMSPRICE IS NOT NULL) THEN (SELECT COUNT(*) FROM SMS WHERE %3 AND "
                       "SMS.SMSPRICE IS NULL) WHEN \"WORK\".PRICE IS NULL THEN (SELECT COUNT(*) FROM SMS WHERE %3) "
                       "ELSE 0 END AS COST_UNKNOWN")
            .arg(SmsFateUnknown)
            .arg(SmsNoGatewayAnswer)
            .arg(accepted);
    unknownFate += costUnknown;
    tblwork = session.NewDataSetP(QStringLiteral("SELECT\n\"WORK\".*, ") + unknownFate +
                                      QStringLiteral("\nFROM\n\"WORK\"\nWhere\n/*FILTER*/ 1=1\n/*MyFilter*/\n"
                                                     "Order By WORK_ID Desc"),
                                  {});
    tblwork->objectName = QStringLiteral("tblwork");
    tblwork->setRefreshSQL(QStringLiteral("SELECT \"WORK\".*, ") + unknownFate +
                           QStringLiteral(" FROM \"WORK\" WHERE \"WORK\".WORK_ID = :OLD_WORK_ID"));
    // Messages whose client is gone stay in the list (and in a status
    // refresh, which writes the campaign's rows back).
    tblsms = session.NewDataSetP(
        QStringLiteral("SELECT SMS.SMS_ID, SMS.WORK_ID, SMS.ID_CLIENT, SMS.TEL, SMS.SMSID, SMS.SMSTEXT, SMS.STATUS, "
                       "SMS.STATUSEX, SMS.SMSSENT, SMS.SMSDONE, SMS.SMSPRICE, CLIENTS.NAME_SMALL FROM SMS "
                       "LEFT JOIN CLIENTS ON SMS.ID_CLIENT = CLIENTS.ID_CLIENT where SMS.WORK_ID = :WORK_ID "
                       "order by SMS.SMS_ID"),
        {});
    tblsms->objectName = QStringLiteral("tblsms");

    // FormCreate 1. and 2.
    const Titles titles = titlesOf(SmsValuta(session), factor_);

    auto *root = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    root->addWidget(PageControl1);

    TabSheet6 = new QWidget;
    TabSheet6->setObjectName(QStringLiteral("TabSheet6"));
    auto *page = new QVBoxLayout(TabSheet6);
    auto *top = new QHBoxLayout;
    top->addWidget(boldLabel(QStringLiteral("Проведенные СМС-рассылки")));
    top->addSpacing(20);
    top->addWidget(new QLabel(QStringLiteral("Период с")));
    // Both empty at opening: no period.
    DBDateTimeEditEh_from = new TDateEdit;
    DBDateTimeEditEh_from->setObjectName(QStringLiteral("DBDateTimeEditEh_from"));
    DBDateTimeEditEh_to = new TDateEdit;
    DBDateTimeEditEh_to->setObjectName(QStringLiteral("DBDateTimeEditEh_to"));
    top->addWidget(DBDateTimeEditEh_from);
    top->addWidget(new QLabel(QStringLiteral("по")));
    top->addWidget(DBDateTimeEditEh_to);
    SpeedButton1 = new QToolButton;
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("Обновить"));
    SpeedButton1->setToolTip(QStringLiteral("Обновить данные о доставке"));
    top->addWidget(SpeedButton1);
    top->addStretch();
    page->addLayout(top);

    auto *split = new QSplitter(Qt::Vertical);
    dbg_works = new TDBGridEh(nullptr, QStringLiteral("dbg_works"));
    auto intAt = [](fb::DataSet &ds, int row, const char *f) -> QVariant {
        const int c = ds.fieldIndex(QString::fromLatin1(f));
        return c < 0 ? QVariant() : ds.value(row, c);
    };
    // A cost footer that reads "?" says why: a sum, or a figure above it,
    // too large to count, or no figure above it known.
    auto unknownTotalHint = [this, intAt](TDBGridEh *grid, fb::DataSet &ds, const char *field,
                                          const TColumnEh &column, const QString &text) -> QString {
        if (text != QStringLiteral("?"))
            return QString();
        bool tooLarge = !SmsCountable(grid->FooterValue(column));
        const int rows = ds.active() ? ds.recordCount() : 0;
        for (int r = 0; r < rows && !tooLarge; ++r)
            tooLarge = SmsAmountTooLarge(intAt(ds, r, field).toString(), factor_);
        return QStringLiteral("Итог неизвестен: ") +
               (tooLarge ? SmsAmountTooLargeText() : QStringLiteral("ни одна сумма выше не известна"));
    };
    dbg_works->DefineCalcField(QStringLiteral("calc_bad"), [this, intAt](int row) -> QVariant {
        const QVariant d = intAt(*tblwork, row, "DELIVERED");
        if (d.isNull())
            return QVariant();
        // Messages of unknown fate are not counted as unsent: sending them
        // again could reach the same people twice.
        return intAt(*tblwork, row, "SENDED").toInt() - d.toInt() - intAt(*tblwork, row, "FATE_UNKNOWN").toInt();
    });
    dbg_works->DefineCalcField(QStringLiteral("calc_p"), [this, intAt](int row) -> QVariant {
        const QVariant d = intAt(*tblwork, row, "DELIVERED");
        if (d.isNull())
            return QVariant();
        return SmsSuccessPercent(intAt(*tblwork, row, "SENDED").toInt(), d.toInt());
    });
    dbg_works->DefineCalcField(QStringLiteral("calc_PriceTotal"), [this, intAt](int row) -> QVariant {
        const QVariant p = intAt(*tblwork, row, "PRICE");
        if (p.isNull() || p.toString().isEmpty())
            return QVariant();
        // A cost that cannot be read, or too large to count, is unknown.
        double v = 0;
        return SmsReadAmount(p.toString(), factor_, v) ? QVariant(v) : QVariant(QStringLiteral("?"));
    });
    dbg_works->SetDataSet(tblwork.get());
    auto add = [](TDBGridEh *g, const char *field, const QString &title, bool visible = true) {
        TColumnEh *c = g->Columns().Add(QString::fromLatin1(field), title);
        c->Title().SetTitleButton(true);
        c->SetVisible(visible);
        return c;
    };
    add(dbg_works, "DATE_DO", QStringLiteral("Дата рассылки"))->SetDisplayFormat("dd.MM.yyyy");
    // The subject gives up what the figures need beyond the rows' width
    // (below).
    add(dbg_works, "WORKNAME", QStringLiteral("Тема рассылки"))->SetWidth(190);
    add(dbg_works, "FROMTEXT", QStringLiteral("Имя отправителя"))->SetWidth(120);
    add(dbg_works, "SENDED", QStringLiteral("Количество СМС-сообщений|Всего"))->Footer().SetValueType(fvtSum);
    add(dbg_works, "DELIVERED", QStringLiteral("Количество СМС-сообщений|из них|отправлено"))->Footer().SetValueType(fvtSum);
    TColumnEh *bad = add(dbg_works, "calc_bad", QStringLiteral("Количество СМС-сообщений|из них|не отправлено"));
    bad->Footer().SetValueType(fvtSum);
    bad->SetAlignment(Qt::AlignRight | Qt::AlignVCenter);  // a count, as its neighbours
    TColumnEh *unknown = add(dbg_works, "FATE_UNKNOWN", QStringLiteral("Количество СМС-сообщений|из них|неизвестно"));
    unknown->Footer().SetValueType(fvtSum);
    unknown->SetAlignment(Qt::AlignRight | Qt::AlignVCenter);
    add(dbg_works, "calc_p", QStringLiteral("% успешной отправки"), false);
    add(dbg_works, "DELIVERED", QStringLiteral("Доставлено"), false);
    TColumnEh *total = add(dbg_works, "calc_PriceTotal", titles.total);
    total->SetAlignment(Qt::AlignRight | Qt::AlignVCenter);
    total->SetWidth(230);
    // Sums in one format: the rows and the footer alike.
    total->SetDisplayFormat(QStringLiteral("0.##"));
    total->Footer().SetValueType(fvtSum);
    // Messages of unknown fate may have cost more than the stored cost of
    // those the gateway accepted: that cost is a part only.
    dbg_works->SetFieldGetText(QStringLiteral("calc_PriceTotal"), [this, intAt](const QVariant &v, int row) {
        if (v.typeId() == QMetaType::QString)
            return v.toString();  // unknown: "?"
        const QString text = qzgrid::formatValue(v, fb::FieldType::Float, QStringLiteral("0.##"));
        if (text.isEmpty() || intAt(*tblwork, row, "COST_UNKNOWN").toInt() <= 0)
            return text;
        return QStringLiteral("не менее ") + text;
    });
    // A total over a cost that is a part only or unknown, or beside a
    // campaign whose messages went out at a cost the gateway did not name,
    // is a part too; with no campaign above it that has a cost (none at
    // all, too) it stays empty; with no cost known, or a sum too large, it
    // is unknown.
    dbg_works->OnGetFooterText = [this, intAt](const TColumnEh &column, const QString &text) {
        if (column.FieldName().compare(QStringLiteral("calc_PriceTotal"), Qt::CaseInsensitive) != 0)
            return text;
        bool costed = false, part = false;
        const int rows = tblwork->active() ? tblwork->recordCount() : 0;
        for (int r = 0; r < rows; ++r) {
            const QVariant p = intAt(*tblwork, r, "PRICE");
            double v = 0;
            if (!p.isNull()) {
                costed = true;
                part = part || !SmsReadAmount(p.toString(), factor_, v);
            }
            part = part || intAt(*tblwork, r, "COST_UNKNOWN").toInt() > 0;
        }
        if (!costed)
            return QString();
        if (text.isEmpty() || !SmsCountable(dbg_works->FooterValue(column)))
            return QStringLiteral("?");
        return part ? QStringLiteral("не менее ") + text : text;
    };
    dbg_works->OnFooterHint = [this, unknownTotalHint](const TColumnEh &column, const QString &text) {
        if (column.FieldName().compare(QStringLiteral("calc_PriceTotal"), Qt::CaseInsensitive) != 0)
            return QString();
        return unknownTotalHint(dbg_works, *tblwork, "PRICE", column, text);
    };
    add(dbg_works, "NOTES", QStringLiteral("Примечание"), false);
    add(dbg_works, "WORK_ID", QString(), false);
    dbg_works->SetFooterRowCount(1);
    auto *worksFit = new FigureColumnsFit(dbg_works,
                                          {QStringLiteral("SENDED"), QStringLiteral("DELIVERED"),
                                           QStringLiteral("calc_bad"), QStringLiteral("FATE_UNKNOWN"),
                                           QStringLiteral("calc_p"), QStringLiteral("calc_PriceTotal")},
                                          QStringLiteral("WORKNAME"), 190, 100);
    dbg_works->SetReadOnly(true);
    // The count of unknown fate says what it means and what to do.
    dbg_works->OnDataHint = [this, intAt](const TColumnEh &column, int row) -> QString {
        if (column.FieldName().compare(QStringLiteral("calc_PriceTotal"), Qt::CaseInsensitive) == 0) {
            const QString text = column.DisplayText(row);
            if (text == QStringLiteral("?") && SmsAmountTooLarge(intAt(*tblwork, row, "PRICE").toString(), factor_))
                return QStringLiteral("Стоимость неизвестна: ") + SmsAmountTooLargeText();
            const int costUnknown = intAt(*tblwork, row, "COST_UNKNOWN").toInt();
            return text.isEmpty() || costUnknown <= 0 ? text : SmsPartialCostHint(text, costUnknown);
        }
        const int n = intAt(*tblwork, row, "FATE_UNKNOWN").toInt();
        if (column.FieldName().compare(QStringLiteral("FATE_UNKNOWN"), Qt::CaseInsensitive) != 0)
            return column.DisplayText(row);
        return n > 0 ? SmsUnknownFateHint(n) : QString();
    };
    split->addWidget(dbg_works);

    auto *bottom = new QWidget;
    auto *bl = new QVBoxLayout(bottom);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->addWidget(boldLabel(QStringLiteral("Детальная информация по СМС-рассылке")));
    DBGrid2 = new TDBGridEh(nullptr, QStringLiteral("DBGrid2"));
    DBGrid2->DefineCalcField(QStringLiteral("calc_Price"), [this, intAt](int row) -> QVariant {
        const QVariant p = intAt(*tblsms, row, "SMSPRICE");
        if (p.isNull() || p.toString().isEmpty())
            return QVariant();
        // A price that cannot be read, or too large to count, is unknown.
        double v = 0;
        return SmsReadAmount(p.toString(), factor_, v) ? QVariant(v) : QVariant(QStringLiteral("?"));
    });
    DBGrid2->DefineCalcField(QStringLiteral("calc_confirm"), [this, intAt](int row) -> QVariant {
        return SmsConfirmText(intAt(*tblsms, row, "STATUSEX"), intAt(*tblsms, row, "SMSDONE"));
    });
    DBGrid2->SetFieldGetText(QStringLiteral("STATUS"), [](const QVariant &v, int) { return SmsStatusDisplay(v); });
    DBGrid2->SetFieldGetText(QStringLiteral("STATUSEX"), [](const QVariant &v, int) { return SmsResultDisplay(v); });
    DBGrid2->SetFieldGetText(QStringLiteral("SMSTEXT"), [](const QVariant &v, int) { return SmsTextDisplay(v); });
    DBGrid2->SetDataSet(tblsms.get());
    const QString recipient = QStringLiteral("Получатель СМС-сообщения");
    TColumnEh *name = add(DBGrid2, "NAME_SMALL", recipient);
    // The heading whole, with the header's margins and its sort mark.
    const int nameWidth = std::max(180, DBGrid2->fontMetrics().horizontalAdvance(recipient) + 28);
    name->SetWidth(nameWidth);
    name->Footer().SetValueType(fvtStaticText);
    name->Footer().SetValue(QStringLiteral("Всего получателей: "));
    TColumnEh *tel = add(DBGrid2, "TEL", QStringLiteral("Телефон"));
    tel->SetWidth(110);
    tel->Footer().SetValueType(fvtCount);
    // The text gives up what the recipient's heading took, so that the
    // state stays in view at the window's first size.
    const int textWidth = 240 - (nameWidth - 180);
    add(DBGrid2, "SMSTEXT", QStringLiteral("Текст СМС-сообщения"))->SetWidth(textWidth);
    TColumnEh *price = add(DBGrid2, "calc_Price", titles.price);
    price->SetWidth(150);
    price->SetDisplayFormat(QStringLiteral("0.##"));
    price->SetAlignment(Qt::AlignRight | Qt::AlignVCenter);
    price->Footer().SetValueType(fvtSum);
    add(DBGrid2, "STATUS", QStringLiteral("Статус"), false);
    TColumnEh *state = add(DBGrid2, "STATUS", QStringLiteral("Состояние"));
    state->SetAlignment(Qt::AlignCenter);
    // Wide enough for the longest state, whole at the window's first size.
    state->SetWidth(SmsStateColumnWidth(DBGrid2->font()));
    add(DBGrid2, "SMSSENT", QStringLiteral("Дата и время отправки"), false);
    add(DBGrid2, "SMSDONE", QStringLiteral("Дата и время подтверждения получения"), false);
    add(DBGrid2, "calc_confirm", QStringLiteral("Подтверждение о доставке"), false);
    add(DBGrid2, "SMSID", QString(), false);
    add(DBGrid2, "WORK_ID", QString(), false);
    DBGrid2->SetFooterRowCount(1);
    // No message with a price (no message at all, too): no cost to sum.
    // The sum is a part when the campaign's cost is (some of its messages
    // went out at a cost the gateway did not name) and when a price is
    // unknown; with no price known, or a sum too large, it is unknown.
    DBGrid2->OnGetFooterText = [this, intAt](const TColumnEh &column, const QString &text) {
        if (column.FieldName().compare(QStringLiteral("calc_Price"), Qt::CaseInsensitive) != 0)
            return text;
        const int rows = tblsms->active() ? tblsms->recordCount() : 0;
        bool priced = false, part = false;
        for (int r = 0; r < rows; ++r) {
            const QVariant p = intAt(*tblsms, r, "SMSPRICE");
            double v = 0;
            if (!p.isNull()) {
                priced = true;
                part = part || !SmsReadAmount(p.toString(), factor_, v);
            }
        }
        if (!priced)
            return QString();
        if (text.isEmpty() || !SmsCountable(DBGrid2->FooterValue(column)))
            return QStringLiteral("?");
        const int work = tblwork->active() && !tblwork->isEmpty() ? tblwork->recNo() - 1 : -1;
        part = part || (work >= 0 && intAt(*tblwork, work, "COST_UNKNOWN").toInt() > 0);
        return part ? QStringLiteral("не менее ") + text : text;
    };
    DBGrid2->OnFooterHint = [this, unknownTotalHint](const TColumnEh &column, const QString &text) {
        if (column.FieldName().compare(QStringLiteral("calc_Price"), Qt::CaseInsensitive) != 0)
            return QString();
        return unknownTotalHint(DBGrid2, *tblsms, "SMSPRICE", column, text);
    };
    DBGrid2->SetReadOnly(true);
    auto *messagesFit = new FigureColumnsFit(DBGrid2, {QStringLiteral("TEL"), QStringLiteral("calc_Price")},
                                             QStringLiteral("SMSTEXT"), textWidth, 100);
    // A cell too narrow for its text shows it whole as a hint; the state
    // adds the gateway's answer.
    DBGrid2->OnDataHint = [this, intAt](const TColumnEh &column, int row) -> QString {
        const QString text = column.DisplayText(row);
        if (column.FieldName().compare(QStringLiteral("calc_Price"), Qt::CaseInsensitive) == 0 &&
            text == QStringLiteral("?") && SmsAmountTooLarge(intAt(*tblsms, row, "SMSPRICE").toString(), factor_))
            return QStringLiteral("Цена неизвестна: ") + SmsAmountTooLargeText();
        if (column.FieldName().compare(QStringLiteral("STATUS"), Qt::CaseInsensitive) != 0)
            return text;
        return SmsStateHint(text, intAt(*tblsms, row, "STATUSEX"));
    };
    // The state of a message on its status colour.
    DBGrid2->OnGetCellParams = [this, intAt](TColumnEh &column, int row, TCellParamsEh &params) {
        if (column.FieldName().compare(QStringLiteral("STATUS"), Qt::CaseInsensitive) != 0)
            return;
        const QVariant v = intAt(*tblsms, row, "STATUS");
        if (!v.isNull() && !params.Selected)
            params.Background = SmsStatusColor(v.toInt());
    };
    bl->addWidget(DBGrid2);
    split->addWidget(bottom);
    page->addWidget(split, 1);
    PageControl1->addTab(TabSheet6, QStringLiteral("История"));

    // The engine's work list (switch "debug").
    const bool debug = SmsDebugSwitch.load() || DebugSwitch;
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    auto *tl = new QVBoxLayout(TabSheet1);
    auto *bar = new QToolBar;
    bar->setObjectName(QStringLiteral("ToolBar1"));
    aStart = bar->addAction(QStringLiteral("Пуск"));
    aStopCurrent = bar->addAction(QStringLiteral("Стоп текущей"));
    aCheck = bar->addAction(QStringLiteral("Проверить"));
    aBalance = bar->addAction(QStringLiteral("Баланс"));
    tl->addWidget(bar);
    auto *works = new QSplitter(Qt::Horizontal);
    LBWorks = new QListWidget;
    LBWorks->setObjectName(QStringLiteral("LBWorks"));
    LBWorks->setToolTip(QStringLiteral("Задачи"));
    works->addWidget(LBWorks);
    SMSGrid = new QTableWidget(1, debug ? 7 : 6);
    SMSGrid->setObjectName(QStringLiteral("SMSGrid"));
    SMSGrid->setToolTip(QStringLiteral("Список СМС рассылки"));
    QStringList heads{QStringLiteral("Телефон"),    QStringLiteral("Текст"),  QStringLiteral("Отправлено"),
                      QStringLiteral("Доставлено"), QStringLiteral("Статус"), QStringLiteral("Состояние")};
    if (debug)
        heads << QStringLiteral("код");
    SMSGrid->setHorizontalHeaderLabels(heads);
    SMSGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SMSGrid->verticalHeader()->hide();
    works->addWidget(SMSGrid);
    works->setStretchFactor(1, 3);
    tl->addWidget(works, 1);
    PBWork = new QProgressBar;
    PBWork->setObjectName(QStringLiteral("ProgressBar1"));
    PBWork->setValue(0);
    tl->addWidget(PBWork);
    connect(aStart, &QAction::triggered, this, [] { StartWorkRing(); });
    connect(aStopCurrent, &QAction::triggered, this, [this] { StopCurrentClick(); });
    connect(aCheck, &QAction::triggered, this, [this] { CheckCurrentClick(); });
    connect(aBalance, &QAction::triggered, this, [this] { askBalance(); });
    connect(LBWorks, &QListWidget::currentRowChanged, this, [this] { LBWorksClick(); });
    PageControl1->addTab(TabSheet1, QStringLiteral("Текущие задачи"));

    // The ring's stop (switch "debug").  "ring" has no action of its own.
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    auto *t2 = new QHBoxLayout(TabSheet2);
    BRing = new QPushButton(QStringLiteral("ring"));
    BRing->setObjectName(QStringLiteral("BRing"));
    BRing->setEnabled(false);
    BStopRing = new QPushButton(QStringLiteral("stop ring"));
    BStopRing->setObjectName(QStringLiteral("BStopRing"));
    t2->addWidget(BRing);
    t2->addWidget(BStopRing);
    t2->addStretch();
    connect(BStopRing, &QPushButton::clicked, this, [] { SmsWorkList.RequestStop(); });
    PageControl1->addTab(TabSheet2, QStringLiteral("TabSheet2"));

    // The numbers of the selected work on their status colours (switch "debug").
    TabSheet5 = new QWidget;
    TabSheet5->setObjectName(QStringLiteral("TabSheet5"));
    auto *t5 = new QVBoxLayout(TabSheet5);
    LBSMSList = new QListWidget;
    LBSMSList->setObjectName(QStringLiteral("LBSMSList"));
    t5->addWidget(LBSMSList);
    PageControl1->addTab(TabSheet5, QStringLiteral("TabSheet5"));

    // The engine log (kept, not shown).
    tsLog = new QWidget;
    tsLog->setObjectName(QStringLiteral("tsLog"));
    auto *ll = new QVBoxLayout(tsLog);
    LBLog = new QListWidget;
    LBLog->setObjectName(QStringLiteral("LBLog"));
    ll->addWidget(LBLog);
    PageControl1->addTab(tsLog, QStringLiteral("Информация"));

    // FormCreate 3. and FormShow.
    for (QWidget *w : {TabSheet1, TabSheet2, TabSheet5})
        PageControl1->setTabVisible(PageControl1->indexOf(w), debug);
    PageControl1->setTabVisible(PageControl1->indexOf(tsLog), false);
    PageControl1->tabBar()->setVisible(debug);
    PageControl1->setCurrentWidget(TabSheet6);

    // 4.  The balance message comes to this window while it is open.
    SmsWorkList.SetBalanceReceiver(this, [this](int code) { BalanceMessage(code); });

    tblwork->afterScroll = [this](fb::DataSet &) { openMessages(); };
    // The figures read are shown whole.
    tblwork->afterOpen = [worksFit](fb::DataSet &) { worksFit->Fit(); };
    tblsms->afterOpen = [messagesFit](fb::DataSet &) { messagesFit->Fit(); };
    connect(DBDateTimeEditEh_from, &QDateEdit::dateChanged, this, [this] { PeriodChange(); });
    connect(DBDateTimeEditEh_to, &QDateEdit::dateChanged, this, [this] { PeriodChange(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, [this] { TimerTick(); });
    Timer1->start();
    // The campaigns' columns, the cost the last of them, in view at the
    // first size.
    resize(1060, 640);
}

TwSmsManager::~TwSmsManager()
{
    unregister();
    DBGrid2->SetDataSet(nullptr);
    dbg_works->SetDataSet(nullptr);
}

void TwSmsManager::unregister()
{
    SmsWorkList.SetBalanceReceiver(nullptr, {});
}

void TwSmsManager::OpenHistory()
{
    try {
        LBWorksClick();
    } catch (...) {
    }
    try {
        tblwork->close();
        tblwork->setFilterMarker(QStringLiteral("/*MyFilter*/"), QString());
        tblwork->open();
        openMessages();
        opened_ = true;
    } catch (const std::exception &e) {
        QZ_TRACE(QString::fromUtf8(e.what()));
        dlg::warning(QStringLiteral("Ошибка открытия таблиц истории"), QStringLiteral("Ошибка"));
    }
}

void TwSmsManager::openMessages()
{
    tblsms->close();
    tblsms->setParam(QStringLiteral("WORK_ID"), tblwork->isEmpty() ? QVariant(-1)
                                                                   : tblwork->fieldByName(QStringLiteral("WORK_ID")).value());
    tblsms->open();
}

void TwSmsManager::PeriodChange()
{
    // The dates are bound as values; an empty bound means the default
    // bound; a text that is no date is said and the list stays as it is.
    QDate from(2000, 1, 1), to(2100, 1, 1);
    if (!ReadPeriod(DBDateTimeEditEh_from, DBDateTimeEditEh_to, from, to))
        return;
    try {
        tblwork->close();
        tblwork->setFilterMarker(QStringLiteral("/*MyFilter*/"),
                                 QStringLiteral(" and DATE_DO>=:DATE_FROM and DATE_DO<=:DATE_TO"));
        tblwork->setParam(QStringLiteral("DATE_FROM"), from);
        tblwork->setParam(QStringLiteral("DATE_TO"), to);
        tblwork->open();
        openMessages();
    } catch (const std::exception &e) {
        QZ_TRACE(QString::fromUtf8(e.what()));
    }
}

void TwSmsManager::askBalance()
{
    // One request to the gateway at a time: a password it refuses goes out
    // once.
    if (balancePending_ || refreshing_)
        return;
    if (SmsPasswordInEffect().isEmpty() && !AskSmsPasswordForRun(this))
        return;
    balancePending_ = true;
    try {
        StartBalanceThread(SmsWorkList);
    } catch (const std::exception &e) {
        balancePending_ = false;
        QZ_TRACE(QStringLiteral("Баланс: ") + QString::fromUtf8(e.what()));
    }
}

void TwSmsManager::SpeedButton1Click()
{
    if (refreshing_ || refreshAfterBalance_ || !tblsms->active() || tblsms->isEmpty() ||
        tblsms->fieldByName(QStringLiteral("SMSTEXT")).asString().isEmpty())
        return;
    // A balance request on its way carries the password too: the refresh
    // follows its answer, so that a password the gateway refuses does not
    // go out a second time.
    if (balancePending_) {
        refreshAfterBalance_ = true;
        SpeedButton1->setEnabled(false);
        SpeedButton1->setText(QStringLiteral("Обновляется..."));
        setCursor(Qt::BusyCursor);
        return;
    }
    // A password the settings do not keep is asked for this run.
    if (SmsPasswordInEffect().isEmpty() && !AskSmsPasswordForRun(this))
        return;
    std::shared_ptr<TWork> work;
    tblsms->disableControls();
    try {
        work.reset(LoadWork(*tblwork, *tblsms));
    } catch (const std::exception &e) {
        QZ_TRACE(QStringLiteral("Обновление статусов: ") + QString::fromUtf8(e.what()));
    }
    tblsms->enableControls();
    if (!work)
        return;
    // The gateway is asked off the interface thread; the button says that
    // the window waits, the rest of it stays usable.
    refreshing_ = true;
    SpeedButton1->setEnabled(false);
    SpeedButton1->setText(QStringLiteral("Обновляется..."));
    setCursor(Qt::BusyCursor);
    RunSmsGatewayJob(
        this,
        [work] {
            try {
                CheckWorkStatus(work.get());
            } catch (const std::exception &e) {
                return QVariant(QString::fromUtf8(e.what()));
            }
            return QVariant(QString());
        },
        [this](const QVariant &r) {
            refreshing_ = false;
            SpeedButton1->setText(QStringLiteral("Обновить"));
            SpeedButton1->setEnabled(true);
            unsetCursor();
            try {
                ReopenDataSet(*tblwork, true, QStringLiteral("work_id"));
                openMessages();
            } catch (const std::exception &e) {
                QZ_TRACE(QString::fromUtf8(e.what()));
            }
            const QString failure = r.isValid() ? r.toString() : QStringLiteral("Статусы сообщений не получены");
            if (!failure.isEmpty()) {
                QZ_TRACE(QStringLiteral("Обновление статусов: ") + failure);
                dlg::error(failure, QStringLiteral("Ошибка"));
            }
        });
}

void TwSmsManager::FormActivate()
{
    if (!opened_)
        return;
    try {
        ReopenDataSet(*tblwork, true, QStringLiteral("work_id"));
        ReopenDataSet(*tblsms, true, QStringLiteral("sms_id"));
    } catch (const std::exception &e) {
        QZ_TRACE(QString::fromUtf8(e.what()));
    }
}

bool TwSmsManager::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate)
        FormActivate();
    return QDialog::event(e);
}

void TwSmsManager::BalanceMessage(int statusCode)
{
    balancePending_ = false;
    // A balance the gateway did not give is said in Russian, with why.
    const QString balance = SmsWorkList.BalanceText.get();
    const QString failure = SmsBalanceFailureText(balance, statusCode);
    const QString shown = failure.isEmpty() ? balance : QStringLiteral("неизвестен — ") + failure;
    setWindowTitle(QStringLiteral("Отправка СМС.  Баланс [") + shown + QStringLiteral("]"));
    if (!refreshAfterBalance_)
        return;
    refreshAfterBalance_ = false;
    SpeedButton1->setText(QStringLiteral("Обновить"));
    SpeedButton1->setEnabled(true);
    unsetCursor();
    if (statusCode == -1) {
        // The password was refused: the refresh is not sent with it.  The
        // next "Обновить" asks for a password not kept in the settings.
        const QString failure = QStringLiteral("Статусы сообщений не получены: ") + SendResultText(-1);
        QZ_TRACE(QStringLiteral("Обновление статусов: ") + failure);
        dlg::error(failure, QStringLiteral("Ошибка"));
        return;
    }
    SpeedButton1Click();
}

void TwSmsManager::TimerTick()
{
    Timer1->stop();
    try {
        const QStringList log = SmsEngineLog.ToStringList();
        if (log.size() != LBLog->count()) {
            const int current = LBLog->currentRow();
            LBLog->clear();
            LBLog->addItems(log);
            if (current >= 0 && current < LBLog->count())
                LBLog->setCurrentRow(current);
        }
        if (PageControl1->tabBar()->isVisible()) {
            QStringList works;
            QList<void *> &list = SmsWorkList.LockList();
            for (void *p : list) {
                auto *w = static_cast<TWork *>(p);
                works << (w->Active ? QStringLiteral("*") : QString()) + w->Name;
            }
            SmsWorkList.UnlockList();
            if (works.size() != LBWorks->count()) {
                const int current = LBWorks->currentRow();
                const QSignalBlocker block(LBWorks);
                LBWorks->clear();
                LBWorks->addItems(works);
                if (current >= 0 && current < LBWorks->count())
                    LBWorks->setCurrentRow(current);
            } else {
                for (int i = 0; i < works.size(); ++i)
                    if (LBWorks->item(i)->text() != works[i])
                        LBWorks->item(i)->setText(works[i]);
            }
            RepaintWorkViews();
        }
    } catch (...) {
    }
    Timer1->start();
}

bool TwSmsManager::formCloseQuery()
{
    const int state = SmsWorkList.RingState.load();
    if (state == 0)
        return true;
    // The run ends by a signal: no question and no wait here; the end of
    // the run stops the ring and waits for it.
    if (TerminationSignal())
        return true;
    if (SmsWorkList.StopRequested()) {
        if (dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Подтверждение"),
                      QStringLiteral("Процесс отправки еще не остановлен!!! Закрыть программу?")) == dlg::Answer::Yes)
            QCoreApplication::exit(1);
        return false;
    }
    if (state != 1 || dlg::show(dlg::Kind::YesNoCancel, QStringLiteral("Подтверждение"),
                                QStringLiteral("Остановить отправку?")) == dlg::Answer::Yes) {
        // Only the ring is stopped: the engine stays usable for the rest of
        // the run.
        SmsWorkList.RequestStop();
        h_new_work.SetEvent();
        while (SmsWorkList.RingState.load() != 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Timer1->stop();
        return true;
    }
    return false;
}

void TwSmsManager::closeEvent(QCloseEvent *e)
{
    if (!formCloseQuery()) {
        e->ignore();
        return;
    }
    unregister();
    QDialog::closeEvent(e);
}

void TwSmsManager::reject()
{
    if (!formCloseQuery())
        return;
    unregister();
    QDialog::reject();
}

// ---------------------------------------------------------------- diagnostics

TWork *TwSmsManager::lockSelectedWork()
{
    QList<void *> &list = SmsWorkList.LockList();
    const int row = LBWorks->currentRow();
    if (row >= 0 && row < list.size())
        return static_cast<TWork *>(list[row]);
    return nullptr;
}

void TwSmsManager::unlockWork()
{
    SmsWorkList.UnlockList();
}

void TwSmsManager::LBWorksClick()
{
    TWork *w = lockSelectedWork();
    const int n = w ? w->Count() : 0;
    QStringList phones;
    for (int i = 0; i < n; ++i)
        phones << w->Phones.GetStr(i);
    unlockWork();
    LBSMSList->clear();
    LBSMSList->addItems(phones);
    SMSGrid->clearContents();
    SMSGrid->setRowCount(w ? std::max(1, n) : 1);
    RepaintWorkViews();
}

void TwSmsManager::RepaintWorkViews()
{
    TWork *w = lockSelectedWork();
    if (!w) {
        unlockWork();
        PBWork->setValue(0);
        return;
    }
    const int rows = std::min(SMSGrid->rowCount(), w->Count());
    auto put = [this](int row, int col, const QString &text) {
        QTableWidgetItem *it = SMSGrid->item(row, col);
        if (!it)
            SMSGrid->setItem(row, col, new QTableWidgetItem(text));
        else if (it->text() != text)
            it->setText(text);
    };
    auto textAt = [](const TPCharList &l, int i) { return i < l.GetCount() ? l.GetStr(i) : QString(); };
    for (int i = 0; i < rows; ++i) {
        put(i, 0, w->Phones.GetStr(i));
        put(i, 1, SmsTextToDisplay(w->TextOf(w->General ? 0 : i)));
        put(i, 2, textAt(w->SentDates, i));
        put(i, 3, textAt(w->DoneDates, i));
        put(i, 4, i < w->smsstatus.GetCount() ? SmsStatusText(w->smsstatus.Get(i)) : QString());
        put(i, 5, i < w->ResultCodes.GetCount() ? SendResultText(w->ResultCodes.Get(i)) : QString());
        if (SMSGrid->columnCount() > 6)
            put(i, 6, textAt(w->MessageIds, i));
    }
    const int listed = std::min(LBSMSList->count(), w->Count());
    for (int i = 0; i < listed; ++i) {
        const int status = i < w->smsstatus.GetCount() ? w->smsstatus.Get(i) : 0;
        const QColor c = status == 1 ? QColor(Qt::yellow) : status == 2 ? QColor(Qt::green) : QColor(Qt::white);
        if (LBSMSList->item(i)->background().color() != c)
            LBSMSList->item(i)->setBackground(c);
    }
    const int size = w->QueueSize.load();
    if (size > 0) {
        PBWork->setMaximum(size);
        PBWork->setValue(size - w->QueueLength());
    } else {
        PBWork->setValue(PBWork->minimum());
    }
    unlockWork();
}

void TwSmsManager::StopCurrentClick()
{
    if (TWork *w = lockSelectedWork())
        w->Stop();
    unlockWork();
}

void TwSmsManager::CheckCurrentClick()
{
    TWork *w = lockSelectedWork();
    unlockWork();
    if (!w)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        CheckWorkStatus(w);
    } catch (const std::exception &e) {
        QApplication::restoreOverrideCursor();
        dlg::error(QString::fromUtf8(e.what()));
        RepaintWorkViews();
        return;
    }
    QApplication::restoreOverrideCursor();
    RepaintWorkViews();
}
