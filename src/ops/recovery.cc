/*
 * Completes a root's interrupted writes before its vault is opened, and builds the ratchet the
 * vault is validated against. Recovery runs in three phases with the locks let go between them: a
 * look under a shared state lock, a decision under a fresh shared lock, and a roll forward under
 * the exclusive state lock and the workspace lock. Each phase loads the journal again, because
 * another opener may act between phases. The ratchet is the remembered one, with a pending
 * journal's verified after-image merged over it.
 */
#include "ops/recovery.h"

#include <utility>

#include "errors/try.h"
#include "ops/join_commit.h"
#include "store/lock_file.h"
#include "store/ratchet_file.h"
#include "store/transaction_file.h"
#include "store/vault_file.h"

namespace ostrel::ops {
namespace {

using store::TransactionV1;

// Whether a journal whose after-images check out names this vault file.
OpsResult<bool> rolls_forward_here(const store::WorkspacePaths& paths, const TransactionV1& journal) {
  // Only the verification's failure is used: a journal whose after-images do not check out makes
  // the whole recovery fail rather than count as another vault file's.
  OSTREL_TRY(load_verified_state(journal, paths));
  OSTREL_TRY_ASSIGN(const bool here, journal.is_for_vault(paths.vault_file));
  return here;
}

}  // namespace

OpsResult<void> recover_pending_journals(const store::WorkspacePaths& paths, const HashValue& root) {
  OSTREL_TRY_ASSIGN(const store::FileLocation vault_at, store::locate_vault(paths));
  return recover_pending_journals(paths, vault_at, root);
}

OpsResult<void> recover_pending_journals(const store::WorkspacePaths& paths, const store::FileLocation& vault_at,
                                         const HashValue& root) {
  // Look.
  {
    OSTREL_TRY_ASSIGN(store::StateLock shared, store::StateLock::acquire_shared(paths, root.bytes));
    OSTREL_TRY_ASSIGN(const std::optional<TransactionV1> journal, store::load_transaction(paths, root));
    OSTREL_TRY_ASSIGN(const bool join_commit, join_commit_pending(paths, root));
    // Both kinds of journal at once is refused before anything is decided or written.
    if (journal && join_commit) return std::unexpected(OpsError(OpsError::BothRecoveryJournals));
  }
  // Decide.
  {
    OSTREL_TRY_ASSIGN(store::StateLock shared, store::StateLock::acquire_shared(paths, root.bytes));
    OSTREL_TRY_ASSIGN(const std::optional<TransactionV1> journal, store::load_transaction(paths, root));
    // With no transaction journal, only a join-commit journal can be pending.
    if (!journal) {
      // The shared lock is let go before the join-commit step runs.
      shared.release();
      return recover_join_commit(paths, vault_at, root);
    }
    OSTREL_TRY_ASSIGN(const bool here, rolls_forward_here(paths, *journal));
    // A journal of another vault file of this root is left pending; with_pending_journal later
    // lays its after-image over the ratchet.
    if (!here) return {};
  }
  // Roll forward. The shared lock is never upgraded in place, so the journal is looked at again
  // under the write locks: another opening may have rolled it forward meanwhile.
  OSTREL_TRY_ASSIGN(store::StateLock exclusive, store::StateLock::acquire_exclusive(paths, root.bytes));
  // The workspace lock is taken after the exclusive state lock, the same order refresh_from_store
  // requires.
  OSTREL_TRY_ASSIGN(store::WorkspaceLock workspace_lock, store::WorkspaceLock::acquire(paths, vault_at));
  OSTREL_TRY_ASSIGN(const std::optional<TransactionV1> journal, store::load_transaction(paths, root));
  // Another opening rolled it forward between the phases.
  if (!journal) return {};
  OSTREL_TRY_ASSIGN(const bool here, rolls_forward_here(paths, *journal));
  if (!here) return {};
  return recover_transaction(paths, vault_at, *journal);
}

OpsResult<RatchetWithPending> load_ratchet_with_pending(const store::WorkspacePaths& paths, const HashValue& root) {
  OSTREL_TRY_ASSIGN(std::optional<validate::RatchetState> remembered, store::load_ratchet(paths, root));
  return with_pending_journal(paths, root, std::move(remembered));
}

OpsResult<RatchetWithPending> with_pending_journal(const store::WorkspacePaths& paths, const HashValue& root,
                                                   std::optional<validate::RatchetState> remembered) {
  OSTREL_TRY_ASSIGN(const std::optional<TransactionV1> journal, store::load_transaction(paths, root));
  if (!journal) {
    if (!remembered) return std::unexpected(OpsError::missing_ratchet_state(paths.ratchet_path(root.bytes)));
    return RatchetWithPending{std::move(*remembered), std::nullopt};
  }
  OSTREL_TRY_ASSIGN(const validate::RatchetState after_image, load_verified_state(*journal, paths));
  // With a pending journal, a missing ratchet file starts from a fresh ratchet for the root; a
  // failing merge is returned.
  validate::RatchetState base = remembered ? std::move(*remembered) : validate::RatchetState::fresh(root);
  OSTREL_TRY(base.merge(after_image));
  return RatchetWithPending{std::move(base),
                            PendingTransactionSummary{journal->id, journal->vault_path.to_path()}};
}

}  // namespace ostrel::ops
