/*
 * Builds the window: controls at fixed places, a font that fits them, the wiring of their signals
 * to handlers, and the starting state. The controls come first, as the later steps work on them.
 * The caller's factories supply the page layout and map views. Once wired, a replaced layout fills
 * the map list, a pick there sets the focus map, and that map is copied into the map view.
 */
#include "form1.h"

#include "app/ComboBox.h"
#include "app/FontFit.h"
#include "app/QtFileDialog.h"
#include "app/QtMessageBox.h"
#include "components/Landglass.h"
#include "components/Sheetwell.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace orvada;

namespace {

// Places and sizes of the design are in twips; a device-independent pixel is 15 twips
// (96 dots per inch), so Qt's own high-DPI scaling keeps the layout right on any screen.
constexpr int TwipsPerPixel = 15;

// Division drops any remainder, so a measure stays exact only as a multiple of 15, as those passed
// here are: 5280, 5400, 2295, 375 gives 352, 360, 153, 25.
QRect fromTwips(int left, int top, int width, int height)
{
    return QRect(
        left / TwipsPerPixel, top / TwipsPerPixel, width / TwipsPerPixel, height / TwipsPerPixel);
}

QPushButton *newCommandButton(const QString &name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    // No button is the window's default: Enter has no meaning of its own.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLabel *newLabel(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

Form1::Form1(Form1Parts parts, QWidget *parent)
    : QWidget(parent), m_guard(std::move(parts.reportError), std::move(parts.endProgram))
{
    m_guard.setWindow(this);
    setWindowTitle(QStringLiteral("Update Landglass's Map with Sheetwell's Focus Map "));
    // The guard has already taken reportError and endProgram out of parts; only the four factories
    // are read from here on. Must precede the font, which is fitted by measuring the window's
    // children.
    createControls(parts);
    // For the whole application, so no control sets a font of its own.
    QApplication::setFont(fittingFont(*this, QApplication::font()));
    // Connected only now, so nothing a control emits while being built reaches a handler.
    connectHandlers();
    guarded([this] { Form_Load(); });
}

Form1::~Form1() = default;

// The view factories have no fallback: an empty one throws std::bad_function_call, whereas an
// empty dialog factory selects the Qt class.
void Form1::createControls(const Form1Parts &parts)
{
    // The views first, so they lead the focus chain and Sheetwell1 takes the focus at start.
    Sheetwell1 = parts.newSheetwell(this);
    Sheetwell1->setObjectName(QStringLiteral("Sheetwell1"));
    Sheetwell1->setGeometry(fromTwips(120, 1080, 3375, 4215));
    Landglass1 = parts.newLandglass(this);
    Landglass1->setObjectName(QStringLiteral("Landglass1"));
    Landglass1->setGeometry(fromTwips(3600, 720, 3975, 4575));

    cmdLoad
        = newCommandButton(QStringLiteral("cmdLoad"), QStringLiteral("Load Map Document"), this);
    cmdLoad->setGeometry(fromTwips(120, 120, 1815, 375));

    txbPath = new QLineEdit(this);
    txbPath->setObjectName(QStringLiteral("txbPath"));
    txbPath->setGeometry(fromTwips(2040, 165, 5535, 285));
    // Disabled, so the user can neither type here nor tab to it; cmdLoad_Click still writes the
    // path into it.
    txbPath->setEnabled(false);

    cboMaps = new ComboBox(this);
    cboMaps->setObjectName(QStringLiteral("cboMaps"));
    cboMaps->setGeometry(fromTwips(1080, 720, 2415, 315));

    cmdZoomPage
        = newCommandButton(QStringLiteral("cmdZoomPage"), QStringLiteral("Zoom to Page"), this);
    cmdZoomPage->setGeometry(fromTwips(120, 5400, 1455, 375));

    cmdFullExtent = newCommandButton(
        QStringLiteral("cmdFullExtent"), QStringLiteral("Zoom to Full Data Extent"), this);
    cmdFullExtent->setGeometry(fromTwips(5280, 5400, 2295, 375));

    Label4 = newLabel(QStringLiteral("Label4"), QStringLiteral("Focus Map:"), this);
    Label4->setGeometry(fromTwips(120, 720, 975, 255));
    Label2 = newLabel(
        QStringLiteral("Label2"), QStringLiteral("Right mouse button to pan page or data."), this);
    // Spans pixels 120 to 377, but cmdFullExtent starts at 352, so fittingFont grants the text 232
    // pixels, not 257.
    Label2->setGeometry(fromTwips(1800, 5400, 3855, 255));
    Label1 = newLabel(QStringLiteral("Label1"),
        QStringLiteral("Left mouse button to zoom in on page or data."), this);
    Label1->setGeometry(fromTwips(1800, 5640, 3735, 255));
    // The labels lie beneath every other control; cmdFullExtent covers their right ends.
    Label1->lower();
    Label2->lower();
    Label4->lower();

    // Each call places its second control right after its first, so the pairs must run from the
    // front of the chain to its end.
    setTabOrder(Sheetwell1, Landglass1);
    setTabOrder(Landglass1, cmdFullExtent);
    setTabOrder(cmdFullExtent, cmdLoad);
    setTabOrder(cmdLoad, cboMaps);
    setTabOrder(cboMaps, cmdZoomPage);

    CommonDialog1
        = parts.newFileDialog ? parts.newFileDialog(this) : std::make_unique<QtFileDialog>(this);
    m_messageBox
        = parts.newMessageBox ? parts.newMessageBox(this) : std::make_unique<QtMessageBox>(this);

    // No layout manager: nothing moves or resizes with the window.
    resize(fromTwips(0, 0, 7725, 6030).size());
}

void Form1::connectHandlers()
{
    handle(cmdLoad, &QPushButton::clicked, &Form1::cmdLoad_Click);
    // Click is also raised inside setSelectedIndex, so while ListMaps fills the box this handler
    // can run nested in it, before the list is complete.
    handle(cboMaps, &ComboBox::Click, &Form1::cboMaps_Click);
    handle(cmdZoomPage, &QPushButton::clicked, &Form1::cmdZoomPage_Click);
    handle(cmdFullExtent, &QPushButton::clicked, &Form1::cmdFullExtent_Click);

    // LayoutReplaced only marks the map copy as pending, for AfterDraw to make; FocusMapSwitched
    // copies at once.
    handle(Sheetwell1, &Sheetwell::LayoutReplaced, &Form1::Sheetwell1_LayoutReplaced);
    handle(Sheetwell1, &Sheetwell::FocusMapSwitched, &Form1::Sheetwell1_FocusMapSwitched);
    handle(Sheetwell1, &Sheetwell::BeforeDraw, &Form1::Sheetwell1_BeforeDraw);
    handle(Sheetwell1, &Sheetwell::AfterDraw, &Form1::Sheetwell1_AfterDraw);
    handle(Sheetwell1, &Sheetwell::MouseDown, &Form1::Sheetwell1_MouseDown);

    handle(Landglass1, &Landglass::MouseDown, &Form1::Landglass1_MouseDown);
    handle(Landglass1, &Landglass::BeforeDraw, &Form1::Landglass1_BeforeDraw);
    handle(Landglass1, &Landglass::AfterDraw, &Form1::Landglass1_AfterDraw);
}

void Form1::Form_Load()
{
    bPushExtentToFocusMap = false;
    // With no copy pending, a layout draw before the first LayoutReplaced only resets the
    // pointers.
    bCopyMapAfterLayoutDraw = false;
    Landglass1->setShowScrollbars(false);
}
