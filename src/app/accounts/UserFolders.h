#pragma once
// Each signed-in user keeps their own documents folder (autosave, stem
// cache, unpacked projects) under the application's data folder, so one
// user's session is never recovered for another and one user's new project
// never sweeps another's cache. Pure path arithmetic; any thread.

#include <QString>

namespace tessaly {

// `dataFolder` + "/users/" + a folder name made from `userId`: the id itself
// when it is a plain name (letters, digits, "-" and "_", at most 64
// characters, as the backend's UUIDs are), else the SHA-256 of the id in
// hex, so no id can step out of the folder. `dataFolder` itself when nobody
// is signed in.
QString userDocumentsFolder(const QString& dataFolder, const QString& userId);

}  // namespace tessaly
