#pragma once
// The album view inside a plain window, as the main window hosts it: a private program
// folder with the skin pictures and the catalogue client pointed at the reference service.
#include "tests/support/CatalogueServer.h"
#include "tests/support/ProgramFolder.h"

#include <QWidget>
#include <memory>

class TfrmAlbumView;

namespace quavix::test {

class AlbumViewRig {
public:
    AlbumViewRig();
    ~AlbumViewRig();

    CatalogueServer server;
    ProgramFolder folder{ProgramFolderOptions().withSkinPictures()};
    std::unique_ptr<QWidget> host;
    TfrmAlbumView *view = nullptr;
    bool ok = false;
    QString error;
};

} // namespace quavix::test
