// Machine identifiers for the updater's journal: the processor's identification words and
// the first network adapter's hardware address.
#include "platform/NetInfo.h"
#include "updater/libs/common/TransferApi.h"

#include <QByteArray>
#include <QFile>
#include <mutex>
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

std::mutex textMutex;
QByteArray cpuText;
QByteArray macText;

QByteArray processorId()
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return QByteArray::number(edx, 16).rightJustified(8, '0').toUpper() +
               QByteArray::number(eax, 16).rightJustified(8, '0').toUpper();
    return {};
#else
    // Without an identification instruction the kernel's description of the first processor
    // stands in: its serial where the board has one.
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("Serial")) {
            const int colon = line.indexOf(':');
            if (colon > 0)
                return line.mid(colon + 1).trimmed().toUpper();
        }
    }
    return {};
#endif
}

} // namespace

extern "C" {

QX_EXPORT int GetCPUID(const char **text)
{
    try {
        if (!text)
            return 0;
        const QByteArray id = processorId();
        if (id.isEmpty())
            return 0;
        std::lock_guard<std::mutex> lock(textMutex);
        cpuText = id;
        *text = cpuText.constData();
        return 1;
    } catch (...) {
        return 0;
    }
}

QX_EXPORT int GetMAC(const char **text)
{
    try {
        if (!text)
            return 0;
        // A machine without a network adapter has no address to give; that is an answer too.
        const QByteArray mac = NetInfo::adapterAddress(0).toLatin1();
        std::lock_guard<std::mutex> lock(textMutex);
        macText = mac;
        *text = macText.constData();
        return 1;
    } catch (...) {
        return 0;
    }
}

} // extern "C"
