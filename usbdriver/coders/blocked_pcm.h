// The coders of the one product whose bulk blocks carry plain PCM, grouped channel by channel. They have one form.
#pragma once

void installBlockedPcmCoders();
