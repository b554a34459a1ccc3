#include "UI/SceneGraph.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

namespace SceneGraph {

void useSoftwareRenderer()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND")
        || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
        return;
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace SceneGraph
