#pragma once
// The conversation with the update service: choosing an address from the service list (each
// choice is noted in log/Update.txt), asking the service for its manifest, and keeping the
// answer as UpdateFile/Server.xml.
#include "platform/XmlDoc.h"
#include "updater/UpdateService.h"
#include "updater/uEngineState.h"

#include <functional>

struct TConversationHooks {
    // Asks the service at an address for the manifest of the product.
    std::function<TSoapResult(const QString &address, const QString &productName,
                              const QString &updateFileVer)>
        call;
    // A journal entry.
    std::function<void(const QString &)> log;
    // A uniformly random index below n (n > 0).
    std::function<int(int n)> random;
};

// The first choice takes a random address (`next` false, or no address in use yet); a next
// choice takes the first address not tried yet, or, when every one was, starts over at a
// random one. The chosen address is marked, becomes ServiceAddress and is written as the only
// line of log/Update.txt. False when the list is empty or the note cannot be written.
bool ChooseServiceAddress(const QString &programFolder, TUpdateEngineState &state,
                          const std::function<int(int)> &random, bool next);

// Asks the addresses in turn until one answers with something other than "-1", at most one
// attempt more than there are addresses, and no new attempt once state.TimedOut is set.
// A non-empty answer must be an XML document; it is saved as UpdateFile/Server.xml. An empty
// answer keeps the previous one. True when the last attempt succeeded.
bool Converse(const QString &programFolder, TUpdateEngineState &state, const TConversationHooks &hooks);

// The manifest text of an answer as a document: the text is already decoded, so whatever
// encoding its declaration names does not apply any more.
Xml::Document ParseManifestText(const QString &text);
