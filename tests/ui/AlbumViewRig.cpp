/*
 * Points the client at the test server before building the view in a small host window.
 */
#include "tests/ui/AlbumViewRig.h"

#include "client/ui/ufrmAlbumView.h"
#include "client/webapi/uUserInfo.h"
#include "tests/ui/UiFixture.h"

namespace quavix::test {

AlbumViewRig::AlbumViewRig()
{
    error = PointClientAt(server, folder);
    if (!error.isEmpty())
        return;
    host = std::make_unique<QWidget>();
    host->resize(300, 330);
    view = new TfrmAlbumView(host.get());
    view->setGeometry(host->rect());
    ok = true;
}

AlbumViewRig::~AlbumViewRig()
{
    // Deletes the view with its parent before waiting for loaders and resetting user data.
    host.reset();
    WaitForRecordLoaders();
    ResetUserInfo();
}

} // namespace quavix::test
