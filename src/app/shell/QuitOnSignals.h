#pragma once
// SIGINT and SIGTERM end the event loop normally, so that the program shuts
// down in order (the embedded server stops, the engine closes) instead of
// dying on the spot.

class QObject;

namespace tessaly {

// Call once on the main thread after the application object exists.
void quitOnTerminationSignals(QObject* parent);

}  // namespace tessaly
