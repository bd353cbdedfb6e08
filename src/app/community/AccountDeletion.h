#pragma once
// Deleting the signed-in user's account: the analysis server removes the
// account with its data (POST /api/account/delete, one form-encoded field
// "access_token"), and the workstation then signs out. UI thread only.

#include <QString>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace tessaly {

class BackendService;
class TessalyDAWState;

struct AccountDeletionAnswer {
  enum class Kind {
    deleted,  // 200
    refused,  // another status, with the server's reason in `detail`
    failed,   // no answer, or an answer that is not the server's JSON
  };
  Kind kind = Kind::failed;
  QString detail;
};

// One deletion request to `apiBaseUrl`.
QCoro::Task<AccountDeletionAnswer> requestAccountDeletion(QNetworkAccessManager& network, QString apiBaseUrl,
                                                          QString accessToken);

// The whole flow once the user confirmed: the workspace is busy with the
// status "Deleting account and wiping data..." until the flow ends (on every
// path); with no session the flow fails at once; a deleted account signs
// out (the window then shows only the sign-in screen); a refusal shows
// "Deletion failed: " + the server's reason and any other failure "Network
// Error: Could not delete account.", and the user stays signed in.
QCoro::Task<> deleteAccount(TessalyDAWState& workspace, BackendService& backend);

}  // namespace tessaly
