#pragma once
#define PAYLOAD_MAX (1 << 20)
extern "C" {
extern unsigned char input_data[PAYLOAD_MAX];
extern unsigned int input_len;
}
