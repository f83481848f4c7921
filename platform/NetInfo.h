#pragma once
#include <QString>

namespace NetInfo {

// IPv4 address of this host in dotted form: the first address of an interface that is
// up and not loopback, else what the host name resolves to; empty when there is none.
QString hostAddress();

// Hardware address of the index-th network adapter (loopback excluded, adapters in name
// order) as 12 upper-case hexadecimal digits; empty when there is no such adapter.
QString adapterAddress(int index);

// True when some non-loopback interface is up and has an address, or when `serviceHost`
// (a host name or address text; may be empty) is a loopback address.
bool isInternetConnected(const QString &serviceHost = {});

} // namespace NetInfo
