// The update-service address library: the addresses of a product's update service are an
// installation setting ([wsurl] <product key> in the program folder's Install.ini), so an
// installation can point its updater at its own servers without a new build.
#include "platform/Encoding.h"
#include "platform/IniFile.h"
#include "updater/libs/common/LibraryPlace.h"
#include "updater/libs/common/TransferApi.h"

#include <QFileInfo>
#include <mutex>

namespace {
std::mutex answerMutex;
QByteArray answer;
} // namespace

extern "C" QX_EXPORT const char *GetAllUrl(const char *productKey)
{
    try {
        if (!productKey || !*productKey)
            return nullptr;
        const QString settings = LibraryPlace::installSettingsOf(reinterpret_cast<const void *>(&GetAllUrl));
        if (settings.isEmpty() || !QFileInfo::exists(settings))
            return nullptr;
        IniFile ini(settings);
        const QString key = Encoding::fromCp936(productKey);
        if (!ini.readable() || !ini.contains(QStringLiteral("wsurl"), key))
            return nullptr;
        std::lock_guard<std::mutex> lock(answerMutex);
        answer = Encoding::toCp936(ini.readString(QStringLiteral("wsurl"), key).trimmed());
        return answer.constData();
    } catch (...) {
        return nullptr;
    }
}
