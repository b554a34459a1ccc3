/*
 * Builds the voice bar's Qt Quick windows. A bar is bound to the dictation controller and a model;
 * a toast carries a message, an icon file name and a warning tint. The style picks each window's
 * view file and panel shape. All panels run on one engine, made on first use, which also holds the
 * icon provider and passes each QML warning to m_warnings and the debug log. warmUp compiles the
 * four view files once, and prepareFirstFrame renders a throwaway bar off-screen once, so that
 * these costs fall before the first real bar.
 */
#include "UI/VoiceBar/QuickVoiceBarPanelFactory.h"

#include "Core/DebugLog.h"
#include "Core/DictationController.h"
#include "Support/L10n.h"
#include "UI/VoiceBar/QuickVoiceBarPanel.h"
#include "UI/VoiceBar/VoiceBarGeometry.h"
#include "UI/VoiceBar/VoiceBarIconProvider.h"
#include "UI/VoiceBar/VoiceBarModel.h"
#include "UI/VoiceBar/VoiceBarTheme.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <utility>

namespace {

// Maps a view name to its file in the resource tree: "ToastView" gives …/VoiceBar/ToastView.qml.
QUrl view(const char *name)
{
    return QUrl(QStringLiteral("qrc:/qt-project.org/imports/Sonorvelle/VoiceBar/%1.qml")
                    .arg(QLatin1String(name)));
}

} // namespace

QuickVoiceBarPanelFactory::QuickVoiceBarPanelFactory(DictationController &controller,
                                                     OverlayWindowing &windowing)
    : m_controller(controller)
    , m_windowing(windowing)
{ }

QuickVoiceBarPanelFactory::~QuickVoiceBarPanelFactory() = default;

// Any symbol other than warning gets the info icon.
QString QuickVoiceBarPanelFactory::iconName(Symbol symbol)
{
    return symbol == Symbol::warning ? QStringLiteral("ExclamationTriangle.svg")
                                     : QStringLiteral("InfoCircle.svg");
}

QQmlEngine &QuickVoiceBarPanelFactory::engine()
{
    // Made on the first call, whether that comes from warmUp, prepareFirstFrame or a make call,
    // and reused after.
    if (!m_engine) {
        m_engine = std::make_unique<QQmlEngine>();
        // The engine owns the provider.
        m_engine->addImageProvider(QString::fromLatin1(VoiceBarIconProvider::id),
                                   new VoiceBarIconProvider());
        // The engine itself is the connection's context, so the lambda stops being called once the
        // engine is gone.
        QObject::connect(m_engine.get(), &QQmlEngine::warnings, m_engine.get(),
                         [this](const QList<QQmlError> &errors) {
                             for (const QQmlError &error : errors) {
                                 m_warnings.append(error.toString());
                                 DebugLog::log(
                                     QStringLiteral("voicebar: QML %1").arg(error.toString()));
                             }
                         });
    }
    return *m_engine;
}

void QuickVoiceBarPanelFactory::warmUp()
{
    // A non-empty list means the views were already compiled; later calls do nothing.
    if (!m_compiled.isEmpty()) {
        return;
    }
    // The same four files that makeQuickBar and makeQuickToast load, compiled ahead of the first
    // use.
    for (const char *name : {"VoiceBarView", "NotchBarView", "ToastView", "NotchToastView"}) {
        // Owned by the engine, which goes with the factory.
        m_compiled.append(new QQmlComponent(&engine(), view(name), m_engine.get()));
    }
}

void QuickVoiceBarPanelFactory::prepareFirstFrame(VoiceBarStyle style)
{
    // std::exchange returns the old flag and sets it, so only the first call goes on, whatever
    // happens after.
    if (std::exchange(m_firstFramePrepared, true)) {
        return;
    }
    // The model and bar are local and go at the end of this call; only the work the engine and
    // driver keep survives.
    VoiceBarModel model;
    // Only the given style's bar view is drawn, so the other style's bar still draws its first
    // frame on screen.
    const std::unique_ptr<QuickVoiceBarPanel> bar = makeQuickBar(style, model);
    QQuickView &window = bar->window();
    // The native window is made as the shown one is (the driver picks its visual), but not mapped.
    window.create();
    if (QQuickItem *item = bar->root()) {
        // Drawn as it looks on screen, so that every shader of the shown bar is compiled.
        item->setOpacity(1);
        item->setProperty("appeared", true);
    }
    // A window that was never exposed renders into an off-screen texture of its own.
    window.grabWindow();
    DebugLog::log(QStringLiteral("voicebar: first frame prepared"));
}

std::unique_ptr<VoiceBarPanel> QuickVoiceBarPanelFactory::makeBar(VoiceBarStyle style,
                                                                  VoiceBarModel &model)
{
    // The QuickVoiceBarPanel pointer converts to the base panel type.
    return makeQuickBar(style, model);
}

std::unique_ptr<VoiceBarPanel> QuickVoiceBarPanelFactory::makeToast(VoiceBarStyle style,
                                                                    const Toast &toast)
{
    return makeQuickToast(style, toast);
}

std::unique_ptr<QuickVoiceBarPanel> QuickVoiceBarPanelFactory::makeQuickBar(VoiceBarStyle style,
                                                                            VoiceBarModel &model)
{
    // Any style other than classic gets the notch views.
    const bool classic = style == VoiceBarStyle::classic;
    // The controller and model go to the view as pointers, so the model must outlive the returned
    // panel.
    return std::make_unique<QuickVoiceBarPanel>(
        engine(), m_windowing, view(classic ? "VoiceBarView" : "NotchBarView"),
        QVariantMap {{QStringLiteral("controller"), QVariant::fromValue(&m_controller)},
                     {QStringLiteral("model"), QVariant::fromValue(&model)}},
        VoiceBarGeometry::size(style),
        classic ? QuickVoiceBarPanel::Shape::classic : QuickVoiceBarPanel::Shape::notchBar);
}

std::unique_ptr<QuickVoiceBarPanel> QuickVoiceBarPanelFactory::makeQuickToast(VoiceBarStyle style,
                                                                              const Toast &toast)
{
    const bool classic = style == VoiceBarStyle::classic;
    // warnTint is true only for Tint::warn.
    return std::make_unique<QuickVoiceBarPanel>(
        engine(), m_windowing, view(classic ? "ToastView" : "NotchToastView"),
        QVariantMap {{QStringLiteral("message"), toast.message},
                     {QStringLiteral("icon"), iconName(toast.symbol)},
                     {QStringLiteral("warnTint"), toast.tint == Tint::warn}},
        VoiceBarGeometry::size(style),
        classic ? QuickVoiceBarPanel::Shape::classic : QuickVoiceBarPanel::Shape::notchToast);
}
