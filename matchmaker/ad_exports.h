// The ad client of the library: started by matchmaker_init, shut down by
// matchmaker_exit after the kit core has stopped.
#pragma once

class AdInterface;

AdInterface& mm_ad_client();
void mm_ad_start(const char* product);
void mm_ad_stop();
