// Downloads the page starts (the ADIF export offers its text as a Blob link
// with a file name): each is saved in the user's download folder under a new
// name, never over an existing file, and its outcome is reported so that the
// page can tell the operator where the file is or why it is not there.
#pragma once

#include "common/event_sink.hpp"

#include <functional>

typedef struct _WebKitWebContext WebKitWebContext;

namespace varlune::shell {

// True for the page's own Blob addresses (blob:app://localhost/…): the view
// saves those as downloads instead of navigating to them.
bool is_page_download(const char* uri);

// Receives {name, path, folder} for a saved file (`name` as saved, e.g.
// "qsos-abc (2).adi") or {name, error} for one that could not be saved
// (`name` as offered, `error` a reason for the operator). Main thread.
using DownloadReport = std::function<void(const Json& payload)>;

// Takes over every download of `context`: the page's are saved and reported,
// any other is cancelled. Main thread; `report` lives as long as the context.
void handle_downloads(WebKitWebContext* context, DownloadReport report);

}  // namespace varlune::shell
