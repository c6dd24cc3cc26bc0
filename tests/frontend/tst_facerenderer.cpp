// The choice of the face's renderer: the software one where OpenGL is missing or drawn by the
// processor, Qt's own with a GPU, and whatever the user named in the environment.

#include <QTest>

#include "facerenderer.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

// Runs ChooseFaceRenderer over a table of cases and checks two results for each: the renderer it
// picks and whether it called the probe it was given. The probe is a lambda in choice() that
// answers from the row instead of making an OpenGL context. choice_data() fills the table and
// QtTest then runs choice() once a row. The metatype declaration lets FaceRenderer be a column.
Q_DECLARE_METATYPE(velmora::FaceRenderer)

class TestFaceRenderer : public QObject {
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
};

void TestFaceRenderer::choice_data() {
    QTest::addColumn<QString>("variable");  // "NAME=value", or empty for none
    QTest::addColumn<bool>("openGl");       // whether a context could be made
    QTest::addColumn<QString>("renderer");
    QTest::addColumn<FaceRenderer>("expected");
    QTest::addColumn<bool>("probed");

    const auto software = FaceRenderer::Software;
    const auto qt = FaceRenderer::QtChoice;
    QTest::newRow("llvmpipe") << QString() << true << u"llvmpipe (LLVM 15.0.6, 256 bits)"_s
                              << software << true;
    QTest::newRow("softpipe") << QString() << true << u"softpipe"_s << software << true;
    QTest::newRow("swrast") << QString() << true << u"Mesa X11 swrast"_s << software << true;
    QTest::newRow("classic software")
        << QString() << true << u"Software Rasterizer"_s << software << true;
    QTest::newRow("host's processor adapter")
        << QString() << true << u"D3D12 (Microsoft Basic Render Driver)"_s << software << true;
    QTest::newRow("no OpenGL") << QString() << false << QString() << software << true;
    // The probe succeeds here but the name is a single space; the expected result is the same as
    // with no context at all.
    QTest::newRow("no renderer name") << QString() << true << u" "_s << software << true;
    QTest::newRow("intel") << QString() << true << u"Mesa Intel(R) UHD Graphics 620 (KBL GT2)"_s
                           << qt << true;
    // This name also contains "LLVM", yet a GPU draws; a match on that word alone would pick
    // software here.
    QTest::newRow("amd") << QString() << true
                         << u"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)"_s << qt << true;
    QTest::newRow("virgl") << QString() << true << u"virgl (Intel(R) Iris(R) Xe Graphics)"_s << qt
                           << true;
    // The user's own choice stands, either way, and no context is made for nothing.
    QTest::newRow("user asks for OpenGL under llvmpipe")
        << u"QT_QUICK_BACKEND=opengl"_s << true << u"llvmpipe"_s << qt << false;
    QTest::newRow("user asks for software")
        << u"QT_QUICK_BACKEND=software"_s << true << u"AMD Radeon"_s << qt << false;
    // With no OpenGL the probe would lead to software, so this result shows that the variable is
    // looked at first.
    QTest::newRow("older name") << u"QMLSCENE_DEVICE=softwarecontext"_s << false << QString() << qt
                                << false;
    QTest::newRow("rhi backend") << u"QSG_RHI_BACKEND=vulkan"_s << true << u"llvmpipe"_s << qt
                                 << false;
    QTest::newRow("set but empty")
        << u"QT_QUICK_BACKEND="_s << true << u"llvmpipe"_s << software << true;
}

void TestFaceRenderer::choice() {
    QFETCH(QString, variable);
    QFETCH(bool, openGl);
    QFETCH(QString, renderer);
    QFETCH(FaceRenderer, expected);
    QFETCH(bool, probed);

    QProcessEnvironment environment;
    environment.insert(u"PATH"_s, u"/usr/bin"_s);
    // Splits at the first "=": "QT_QUICK_BACKEND=" still inserts the variable, with an empty
    // value, and that row expects the probe to run.
    if (!variable.isEmpty())
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    bool asked = false;
    const FaceRenderer chosen = ChooseFaceRenderer(environment, [&]() -> std::optional<QString> {
        asked = true;
        // No value means no context could be made, which is distinct from a context with a blank
        // name.
        if (!openGl)
            return std::nullopt;
        return renderer;
    });
    QCOMPARE(chosen, expected);
    QCOMPARE(asked, probed);
}

QTEST_GUILESS_MAIN(TestFaceRenderer)
#include "tst_facerenderer.moc"
