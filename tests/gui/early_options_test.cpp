// What the program does before it starts Qt: --version and --help, and the display it needs.
#include "early_options.h"

#include <QtTest>
#include <map>
#include <string>
#include <vector>

namespace {

// The environment and the X server of one case.
std::map<std::string, std::string> g_environment;
// What ConnectX reports for the current row. It sits at file scope, like the map and the counter,
// because the two functions below have no parameter to carry a row's state.
bool g_xAnswers = true;
int g_xTries = 0;

// Stands in for getenv: null for a name that is not set. The pointer belongs to g_environment, so
// it holds only until that entry is changed or the map is cleared for the next row.
const char* Environment(const char* name) {
    const auto found = g_environment.find(name);
    return found == g_environment.end() ? nullptr : found->second.c_str();
}
// Ignores the display name it is given; the rows with a failing display check the name through the
// printed message instead.
bool ConnectX(const char*) {
    ++g_xTries;
    return g_xAnswers;
}

}  // namespace

class EarlyOptionsTest : public QObject {
    Q_OBJECT

  private slots:
    // The values of a row must follow the order of these columns, since Qt Test matches them by
    // position and type.
    void table_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("environment");  // NAME=value
        QTest::addColumn<bool>("xAnswers");
        QTest::addColumn<int>("status");    // -1: the window starts
        QTest::addColumn<QString>("said");  // the start of what is printed
        QTest::addColumn<bool>("xTried");
        QTest::newRow("--version, no display")
            << QStringList{"--version"} << QStringList{} << false << 0 << "sortwell 1." << false;
        QTest::newRow("--help, no display")
            << QStringList{"--help"} << QStringList{} << false << 0 << "Usage: sortwell" << false;
        QTest::newRow("-h among Qt options")
            << QStringList{"-style", "fusion", "-h"} << QStringList{"DISPLAY=:0"} << true << 0
            << "Usage: sortwell" << false;
        // X would answer here, so the failure can only come from DISPLAY being unset.
        QTest::newRow("no display") << QStringList{} << QStringList{} << true << 1
                                    << "sortwell: no display to open the window on" << false;
        QTest::newRow("X display that answers")
            << QStringList{} << QStringList{"DISPLAY=:0"} << true << -1 << "" << true;
        QTest::newRow("X display that does not answer")
            << QStringList{} << QStringList{"DISPLAY=:9"} << false << 1
            << "sortwell: cannot open display \":9\"" << true;
        QTest::newRow("Wayland only") << QStringList{} << QStringList{"WAYLAND_DISPLAY=wayland-0"}
                                      << false << -1 << "" << false;
        // Both displays are set, so status 1 shows that the argument forced X and that Wayland was
        // not used as a fallback.
        QTest::newRow("X asked for on Wayland")
            << QStringList{"-platform", "xcb"}
            << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:1"} << false << 1
            << "sortwell: cannot open display \":1\"" << true;
        // The reverse case: X would answer on :0, but it must not even be tried.
        QTest::newRow("Wayland asked for without it")
            << QStringList{} << QStringList{"QT_QPA_PLATFORM=wayland", "DISPLAY=:0"} << true << 1
            << "sortwell: no display" << false;
        QTest::newRow("offscreen needs no display")
            << QStringList{} << QStringList{"QT_QPA_PLATFORM=offscreen"} << false << -1 << ""
            << false;
        QTest::newRow("platform argument wins over the environment")
            << QStringList{"-platform", "offscreen"} << QStringList{"QT_QPA_PLATFORM=xcb"} << false
            << -1 << "" << false;
    }
    void table() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, environment);
        QFETCH(bool, xAnswers);
        QFETCH(int, status);
        QFETCH(QString, said);
        QFETCH(bool, xTried);
        g_environment.clear();
        // Splits at the first '=' only: "DISPLAY=:0" becomes the name DISPLAY and the value ":0",
        // and a value may itself contain '='.
        for (const QString& entry : environment)
            g_environment[entry.section('=', 0, 0).toStdString()] =
                entry.section('=', 1).toStdString();
        g_xAnswers = xAnswers;
        g_xTries = 0;
        std::vector<std::string> words{"sortwell"};
        for (const QString& arg : args) words.push_back(arg.toStdString());
        // Filled only once words is complete, because a growing vector moves its strings and would
        // leave these pointers dangling.
        std::vector<const char*> argv;
        for (const std::string& word : words) argv.push_back(word.c_str());

        const auto result = sortwell::ui::HandleEarly(static_cast<int>(argv.size()), argv.data(),
                                                      &Environment, &ConnectX);
        // An empty result means that the program goes on to open its window, which the table
        // writes as -1.
        QCOMPARE(result.has_value() ? result->status : -1, status);
        QCOMPARE(g_xTries > 0, xTried);
        if (!result) return;
        const std::string& text = result->status == 0 ? result->out : result->err;
        QVERIFY2(QString::fromStdString(text).startsWith(said), text.c_str());
        // An error is one line.
        if (result->status != 0) QCOMPARE(std::count(text.begin(), text.end(), '\n'), 1);
    }
};

// Makes no application object, in keeping with code that runs before Qt starts.
QTEST_APPLESS_MAIN(EarlyOptionsTest)
#include "early_options_test.moc"
