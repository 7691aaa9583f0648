/*
 * Encodes only a GroupInfo's to-be-signed fields, the bytes its signature covers.
 */
#include "mls/messages/welcome.h"

namespace mls::messages {

Result<Bytes> group_info_tbs(const GroupInfo& group_info) {
  return codec::encode_fields(group_info, GroupInfo::tbs_wire);
}

}  // namespace mls::messages
