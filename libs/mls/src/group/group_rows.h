#pragma once
// The binary storage form of a group, written by change (tables: storage/group_store.h).
//
// Rows, each starting with its format byte (1):
//   state    GroupData less its tree nodes, epochs and pending commit; with the tree's width
//   pending  our pending commit's bytes and staged commit, with the whole state it leads to inline
//   tree     kGroupTreeChunk nodes of the ratchet tree from node chunk * kGroupTreeChunk on, each an
//            optional<Node> in its RFC 9420 encoding (no format byte: nothing but nodes)
//   epoch    one kept epoch's context and secrets, the secret tree's held node secrets, and the
//            leaves of past senders that differ from the current tree
//   ratchets one sender's handshake and application ratchets in one epoch
// Integers are big-endian of fixed width, byte strings and lists carry an RFC 9420 §2.1.2 length
// or count. Rows that hold secrets are written into a buffer sized for them first, so that no
// reallocation leaves a copy behind, and handed on in self-wiping buffers.

#include <memory>
#include <optional>

#include "group/group_data.h"
#include "mls/storage/group_store.h"

namespace mls::group::detail {

// Writes what differs between `before` (the stored state; nullptr when nothing of the group is
// stored) and `after`: the state row always, the pending row when the pending commit changed, the
// tree chunks whose nodes changed, the epoch rows and sender ratchets that changed, and deletes
// what `after` no longer holds. Runs inside one savepoint.
[[nodiscard]] Result<void> save_changes(const GroupData* before, const GroupData& after, storage::GroupStore& store);

// Writes the keys of one sender in one epoch after a message consumed them: `keys` is the epoch as
// stored, `after` its secret tree with `leaf`'s branch moved on (for a sender whose ratchets `keys`
// holds already, the moved-on branch alone will do). Writes the sender's ratchets, and the epoch's
// row when the node secrets changed too (the sender's first message of the epoch).
[[nodiscard]] Result<void> save_sender_keys(BytesView group_id, const EpochKeys& keys, const schedule::SecretTree& after,
                                            tree::LeafIndex leaf, storage::GroupStore& store);

// The stored group, nullopt when there is none.
[[nodiscard]] Result<std::optional<std::shared_ptr<GroupData>>> load_group(storage::GroupStore& store,
                                                                           BytesView group_id);

// Version 1's JSON rows (group_codec.cpp), read to convert them.
[[nodiscard]] Result<std::shared_ptr<GroupData>> from_rows(const storage::GroupRows& rows);

}  // namespace mls::group::detail
