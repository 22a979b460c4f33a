// Databases for tests, on the Firebird rig started by test.sh: the embedded
// engine (private root in $FIREBIRD) or the loopback server
// ($QZ_TEST_FB_HOST, $QZ_TEST_FB_USER, $QZ_TEST_FB_PASSWORD).
#pragma once

#include "fbdb.h"

#include <QString>
#include <memory>
#include <ostream>
#include <string>

namespace qztest {

enum class Mode { Embedded, Server };

inline std::string modeName(Mode m) { return m == Mode::Embedded ? "Embedded" : "Server"; }
inline void PrintTo(Mode m, std::ostream *os) { *os << modeName(m); }

// True when test.sh started the loopback server.
bool serverAvailable();

// A fresh file path for a test database (in $QZ_TEST_FB_DIR, else a
// temporary folder); nothing is created.
QString uniqueDbPath(const QString &stem);

// The connect string for a database file in the given mode.
QString connectName(Mode m, const QString &path);

// Points db at path in the given mode with the rig's login.
void configure(fb::Database &db, Mode m, const QString &path);

// Creates a new database (DEFAULT CHARACTER SET WIN1251) and returns it
// connected.  Skips the current test (GTEST_SKIP semantics are up to the
// caller) when the server is wanted and not available: check
// serverAvailable() first.
std::unique_ptr<fb::Database> createDb(Mode m, const QString &stem);

// A fresh empty folder under the system temp folder.
QString makeTempDir(const QString &stem);

}  // namespace qztest

// For parameterised fixtures over both modes:
//   INSTANTIATE_TEST_SUITE_P(Modes, MyTest, QZ_BOTH_MODES, qztest::ModeParamName());
#define QZ_BOTH_MODES ::testing::Values(qztest::Mode::Embedded, qztest::Mode::Server)
namespace qztest {
struct ModeParamName {
    template <class P> std::string operator()(const P &info) const { return modeName(info.param); }
};
}  // namespace qztest
// Put at the start of a test body that needs the server.
#define QZ_REQUIRE_MODE(m)                                                          \
    do {                                                                            \
        if ((m) == qztest::Mode::Server && !qztest::serverAvailable())              \
            GTEST_SKIP() << "Firebird loopback server not started (run ./test.sh)"; \
    } while (0)
