/*
 * Shows one staff member's work sessions from USER_SESSIONS, newest first, in a grid with a
 * navigator and a close button. ExecuteForStaff stores the staff id and runs the window modally.
 * Each showing reopens the query for that id and syncs the grid. Closing goes through done(),
 * which posts a pending edit first.
 */
#include "sessionsform.h"

#include "dbsession.h"
#include "staffform.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

TSessionsForm *SessionsForm = nullptr;

TSessionsForm::TSessionsForm(DbSession &session, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), Session(session)
{
    setObjectName(QStringLiteral("SessionsForm"));
    setWindowTitle(QStringLiteral("Сеансы работы"));

    SessionsQuery = std::make_unique<fb::DataSet>(Session.FIB_DB);
    SessionsQuery->objectName = QStringLiteral("SessionsQuery");
    SessionsQuery->setSelectSQL(QStringLiteral("Select * from User_sessions  \n"
                                               "Where ID_STAFF=:ID_STAFF \n"
                                               "Order By ID_SESSION Desc "));
    // An edited row is found by the id it had when read (OLD_ID_SESSION); with auto-commit, each
    // posted change commits at once.
    SessionsQuery->setUpdateSQL(QStringLiteral("update USER_SESSIONS set TYPE_VISIT = :TYPE_VISIT, "
                                               "VISIT_DATE = :VISIT_DATE, VISIT_TIME = :VISIT_TIME "
                                               "where ID_SESSION = :OLD_ID_SESSION"));
    SessionsQuery->setAutoCommit(true);

    DBNavigator1 = new TDBNavigator(*SessionsQuery,
                                    TDBNavigator::First | TDBNavigator::Prior | TDBNavigator::Next | TDBNavigator::Last,
                                    this);
    DBNavigator1->setObjectName(QStringLiteral("DBNavigator1"));

    DBGridEh1 = new QTableView(this);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    GridModel = new TDataSetGridModel(*SessionsQuery,
                                      {{"TYPE_VISIT", QStringLiteral("Вход / Выход"), TGridColumn::Text},
                                       {"VISIT_DATE", QStringLiteral("Дата"), TGridColumn::Date},
                                       {"VISIT_TIME", QStringLiteral("Время"), TGridColumn::Text}},
                                      this);
    GridModel->setTitlesCentred(true);
    grid_ = std::make_unique<TDataSetGrid>(DBGridEh1, GridModel, *SessionsQuery);
    DBGridEh1->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    DBGridEh1->horizontalHeader()->setStretchLastSection(true);
    DBGridEh1->setMinimumSize(360, 300);

    Button1 = new QPushButton(QStringLiteral("Закрыть"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(Button1);
    auto *main = new QVBoxLayout(this);
    main->addWidget(DBNavigator1);
    main->addWidget(DBGridEh1, 1);
    main->addLayout(bottom);
}

TSessionsForm::~TSessionsForm()
{
    if (SessionsForm == this)
        SessionsForm = nullptr;
    // The grid was built on GridModel, so it is torn down before the model is deleted.
    grid_.reset();
    delete GridModel;
    GridModel = nullptr;
}

void TSessionsForm::FormShow()
{
    // Closed first, so that a query left open by an earlier showing is reopened with the new
    // ID_STAFF.
    SessionsQuery->close();
    SessionsQuery->setParam(QStringLiteral("ID_STAFF"), StaffId);
    SessionsQuery->open();
}

void TSessionsForm::showEvent(QShowEvent *e)
{
    RunGuarded([this] { FormShow(); });
    grid_->syncFromDataSet();
    QDialog::showEvent(e);
}

void TSessionsForm::Button1Click()
{
    accept();
}

void TSessionsForm::done(int r)
{
    // When the post fails, RunGuarded returns false and the window stays open with the unsaved
    // edit.
    if (!RunGuarded([this] { SessionsQuery->post(); }))
        return;
    QDialog::done(r);
}

int TSessionsForm::ExecuteForStaff(int idStaff)
{
    // Set before exec(), because the showing that exec() starts reads it in FormShow.
    StaffId = idStaff;
    return exec();
}
