#pragma once
// Every RFC 9420 wire structure of the library, in one include.

#include "mls/messages/common.h"
#include "mls/messages/content.h"
#include "mls/messages/credential.h"
#include "messages/extensions.h"
#include "mls/messages/group_context.h"
#include "mls/messages/key_package.h"
#include "mls/messages/mls_message.h"
#include "mls/messages/proposal.h"
#include "mls/messages/ratchet_tree.h"
#include "mls/messages/welcome.h"
