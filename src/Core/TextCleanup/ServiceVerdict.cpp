#include "Core/TextCleanup/ServiceVerdict.h"

#include "Base/Async.h"
#include "Base/Unicode.h"
#include "Core/TextCleanup/FidelityGuard.h"

ServiceVerdict ServiceVerdict::judge(const QString &raw, const QString &text,
                                     std::optional<EditContract> contract)
{
    return {Unicode::graphemeCount(text),
            contract ? FidelityGuard::verify(raw, text, *contract) : CleanupVerdict::accept()};
}

QCoro::Task<ServiceVerdict> ServiceVerdict::judgeInBackground(QString raw, QString text,
                                                              std::optional<EditContract> contract)
{
    // Not a coroutine of its own, and the work a named object: GCC 12 destroys a temporary
    // argument of a coroutine call inside co_await twice.
    auto work = [raw = std::move(raw), text = std::move(text), contract] {
        return judge(raw, text, contract);
    };
    return Async::runInBackground(std::move(work));
}
