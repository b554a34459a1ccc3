#include "Platform/ProgramKinship.h"

#include <QFileInfo>
#include <QRegularExpression>

bool ProgramKinship::kin(const Process &target, const Process &requestor)
{
    if (target.pid == 0 || requestor.pid == 0) {
        return false;
    }
    if (target.pid == requestor.pid || target.parent == requestor.pid
        || requestor.parent == target.pid) {
        return true;
    }
    if (target.wine || requestor.wine) {
        return target.wine && requestor.wine && target.winePrefix == requestor.winePrefix;
    }
    return !target.program.isEmpty() && target.program == requestor.program;
}

bool ProgramKinship::kin(quint64 targetPid, quint64 requestorPid)
{
    if (targetPid == 0 || requestorPid == 0) {
        return false;
    }
    if (targetPid == requestorPid) {
        return true;
    }
    const std::optional<Process> target = process(targetPid);
    const std::optional<Process> requestor = target ? process(requestorPid) : std::nullopt;
    return target && requestor && kin(*target, *requestor);
}

bool ProgramKinship::isWineLoader(const QString &program)
{
    static const QRegularExpression loader(QStringLiteral("^wine(64)?(-preloader)?$"));
    return loader.match(QFileInfo(program).fileName()).hasMatch();
}
