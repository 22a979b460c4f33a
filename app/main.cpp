// qz: start-up of the program on its local database.
#include "dbsession.h"
#include "dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <cstdlib>

namespace {

QString programFolder()
{
    QByteArray home = qgetenv("QZ_HOME");
    if (!home.isEmpty())
        return QDir(QString::fromLocal8Bit(home)).absolutePath();
    return QCoreApplication::applicationDirPath();
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString folder = programFolder();
    const QString dbFile = folder + "/qz-demo.FDB";

    DbSession session;
    session.FIB_DB.setDatabaseName(dbFile);
    try {
        if (!QFile::exists(dbFile)) {
            const QString tmpl = folder + "/NewBase.arh";
            if (QFile::exists(tmpl)) {
                if (!QFile::copy(tmpl, dbFile))
                    throw fb::Error(QStringLiteral("Не удалось создать файл %1").arg(dbFile));
                QFile::setPermissions(dbFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
            } else {
                session.FIB_DB.createDatabase("WIN1251");
                session.FIB_DB.disconnect();
            }
        }
        session.FIB_DB.connect();
    } catch (const fb::Error &e) {
        dlg::error(QStringLiteral("Не удалось открыть базу данных %1:\n%2").arg(dbFile, e.message()));
        return 1;
    }

    QMainWindow w;
    w.setObjectName("MainForm");
    w.setWindowTitle("qz");
    auto *label = new QLabel(QStringLiteral("База данных: %1").arg(dbFile), &w);
    w.setCentralWidget(label);
    w.resize(900, 600);
    w.show();
    return app.exec();
}
