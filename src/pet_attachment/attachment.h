// The attachment commands of the pet window's front-end and the requests they
// send to the attachment owner.  Texts are English and begin with "pet
// attachment".  All run on the event-loop thread and block until the owner
// replies.
#pragma once

#include <expected>
#include <string>

#include "app/ipc_args.h"
#include "pet_attachment/attachment_state.h"

namespace mirelo {

struct AppContext;

inline constexpr char kOwnerUnavailable[] = "pet attachment owner is unavailable";

// A clone of the owner client, or the owner-unavailable text.
std::expected<OwnerClient, std::string> attachment_owner_sender(PetAttachmentHandle& handle);

// Sends one request and waits for its reply; a closed owner or channel answers
// Rejected(OwnerUnavailable).
OwnerReply call_attachment_owner(const OwnerClient& client, OwnerRequest request);

// "pet attachment owner rejected the request: {kind}" for any reply but Rejected
// (OwnerUnavailable) or the rejection's own kind.
std::string rejection_text(const OwnerReply& reply);

std::expected<ValidatedGeometry, GeometryError> validate_attachment_geometry(
    const ipc::AttachmentGeometryInput& input);

// Stops and joins the running tick, if any.
void stop_attachment_tick(PetAttachmentHandle& handle);

// The commands.
std::expected<Json, std::string> get_pet_attachment_state(PetAttachmentHandle& handle);
std::expected<void, std::string> set_pet_attachment_enabled(PetAttachmentHandle& handle, bool enabled);
std::expected<void, std::string> set_pet_attachment_geometry(PetAttachmentHandle& handle,
                                                             const ipc::AttachmentGeometryInput& geometry);
std::expected<void, std::string> set_pet_attachment_overlay(PetAttachmentHandle& handle,
                                                            ipc::AttachmentOverlayInput overlay, bool open);
// Also the procedure that closing, switching off and reconfiguring the pet run.
std::expected<void, std::string> detach_pet_attachment(PetAttachmentHandle& handle);

// The detach that other commands run while the switch is on; its outcome is
// ignored so that it never blocks hiding or reconfiguring the pet.
void detach_if_enabled(AppContext& ctx);

}  // namespace mirelo
