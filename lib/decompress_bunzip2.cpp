// bzip2 decompression: Huffman-coded move-to-front symbols with zero runs,
// the inverse Burrows-Wheeler transform, and the final run-length decoding,
// with each block's CRC and the stream's combined CRC checked.
#include <vorex/decompress/bunzip2.h>
#include <vorex/decompress/mm.h>
#include <vorex/init.h>

namespace {

constexpr unsigned int BZ_IOBUF_SIZE = 4096;
constexpr unsigned int BZ_OUTBUF_SIZE = 4096;
constexpr int MAX_GROUPS = 6;
constexpr int GROUP_SIZE = 50;	// symbols coded with one table
constexpr int MAX_HUFCODE_BITS = 20;
constexpr int MAX_SYMBOLS = 258;	// 256 MTF values + RUNA/RUNB, less one, plus end of block
constexpr int SYMBOL_RUNA = 0;
constexpr int SYMBOL_RUNB = 1;
constexpr int MAX_SELECTORS = 32768;

constexpr u64 BLOCK_MAGIC = 0x314159265359ull;
constexpr u64 END_MAGIC = 0x177245385090ull;

enum bz_status {
	BZ_OK,
	BZ_END,
	BZ_ERR_DATA,
	BZ_ERR_CRC,
	BZ_ERR_READ,
	BZ_ERR_WRITE,
	BZ_ERR_RANDOMISED,
};

struct group_data {
	unsigned char length[MAX_SYMBOLS];
	int min_len, max_len;
	int count[MAX_HUFCODE_BITS + 1];	// codes of each length
	int first_code[MAX_HUFCODE_BITS + 1];	// canonical first code of each length
	int first_index[MAX_HUFCODE_BITS + 1];	// its index into permute
	u16 permute[MAX_SYMBOLS];	// symbols ordered by code
};

struct bunzip_data {
	// Input.
	unsigned char *in;
	unsigned long in_have, in_next;
	long consumed;	// bytes of earlier buffer fills
	long (*fill)(void *, unsigned long);
	u64 bits;
	unsigned int bit_count;

	// Output.
	long (*flush)(void *, unsigned long);
	unsigned char *outbuf;	// single-buffer output
	unsigned char *outblock;	// block for flush
	unsigned int out_used;

	u32 *dbuf;
	unsigned int dbuf_size;
	u32 crc_table[256];
	u32 block_crc, combined_crc;

	unsigned char sym_to_byte[256];
	unsigned char selectors[MAX_SELECTORS];
	struct group_data groups[MAX_GROUPS];
};

// Read n (at most 32) bits, most significant first.
bool get_bits(bunzip_data *bd, unsigned int n, u32 *out)
{
	while (bd->bit_count < n) {
		if (bd->in_next == bd->in_have) {
			if (!bd->fill)
				return false;
			bd->consumed += bd->in_have;
			long got = bd->fill(bd->in, BZ_IOBUF_SIZE);
			if (got <= 0)
				return false;
			bd->in_have = got;
			bd->in_next = 0;
		}
		bd->bits = (bd->bits << 8) | bd->in[bd->in_next++];
		bd->bit_count += 8;
	}
	bd->bit_count -= n;
	*out = u32((bd->bits >> bd->bit_count) & ((u64(1) << n) - 1));
	return true;
}

bool emit_byte(bunzip_data *bd, unsigned char c, long *total)
{
	bd->block_crc = (bd->block_crc << 8) ^ bd->crc_table[(bd->block_crc >> 24) ^ c];
	if (!bd->flush) {
		bd->outbuf[(*total)++] = c;
		return true;
	}
	bd->outblock[bd->out_used++] = c;
	(*total)++;
	if (bd->out_used == BZ_OUTBUF_SIZE) {
		if (bd->flush(bd->outblock, bd->out_used) != long(bd->out_used))
			return false;
		bd->out_used = 0;
	}
	return true;
}

// Canonical code tables of one group from its code lengths.
bz_status build_group(group_data *g, int sym_count)
{
	g->min_len = MAX_HUFCODE_BITS;
	g->max_len = 0;
	for (int l = 0; l <= MAX_HUFCODE_BITS; l++)
		g->count[l] = 0;
	for (int i = 0; i < sym_count; i++) {
		int l = g->length[i];
		g->count[l]++;
		if (l < g->min_len)
			g->min_len = l;
		if (l > g->max_len)
			g->max_len = l;
	}
	int code = 0, index = 0;
	for (int l = 1; l <= MAX_HUFCODE_BITS; l++) {
		g->first_code[l] = code;
		g->first_index[l] = index;
		code = (code + g->count[l]) << 1;
		index += g->count[l];
	}
	// Over-subscribed: more codes than the lengths allow.
	if (g->first_code[g->max_len] + g->count[g->max_len] > (1 << g->max_len))
		return BZ_ERR_DATA;
	int next[MAX_HUFCODE_BITS + 1];
	for (int l = 1; l <= MAX_HUFCODE_BITS; l++)
		next[l] = g->first_index[l];
	for (int i = 0; i < sym_count; i++)
		g->permute[next[g->length[i]]++] = u16(i);
	return BZ_OK;
}

bz_status decode_symbol(bunzip_data *bd, const group_data *g, int *sym)
{
	u32 code = 0;
	for (int l = 1; l <= g->max_len; l++) {
		u32 bit;
		if (!get_bits(bd, 1, &bit))
			return BZ_ERR_READ;
		code = (code << 1) | bit;
		if (l >= g->min_len) {
			u32 offset = code - u32(g->first_code[l]);
			if (code >= u32(g->first_code[l]) && offset < u32(g->count[l])) {
				*sym = g->permute[g->first_index[l] + offset];
				return BZ_OK;
			}
		}
	}
	return BZ_ERR_DATA;
}

// One block: read, invert and write out. BZ_END at the end-of-stream mark.
bz_status read_block(bunzip_data *bd, long *total)
{
	u32 hi, lo, v;
	if (!get_bits(bd, 24, &hi) || !get_bits(bd, 24, &lo))
		return BZ_ERR_READ;
	u64 magic = (u64(hi) << 24) | lo;
	u32 stored_crc;
	if (!get_bits(bd, 32, &stored_crc))
		return BZ_ERR_READ;
	if (magic == END_MAGIC)
		return stored_crc == bd->combined_crc ? BZ_END : BZ_ERR_CRC;
	if (magic != BLOCK_MAGIC)
		return BZ_ERR_DATA;

	if (!get_bits(bd, 1, &v))
		return BZ_ERR_READ;
	if (v)
		return BZ_ERR_RANDOMISED;
	u32 orig_ptr;
	if (!get_bits(bd, 24, &orig_ptr))
		return BZ_ERR_READ;

	// Byte values in use: 16 ranges of 16.
	u32 used_ranges;
	if (!get_bits(bd, 16, &used_ranges))
		return BZ_ERR_READ;
	int sym_total = 0;
	for (int i = 0; i < 16; i++) {
		if (!(used_ranges & (0x8000u >> i)))
			continue;
		u32 map;
		if (!get_bits(bd, 16, &map))
			return BZ_ERR_READ;
		for (int j = 0; j < 16; j++)
			if (map & (0x8000u >> j))
				bd->sym_to_byte[sym_total++] = u8(i * 16 + j);
	}
	if (sym_total == 0)
		return BZ_ERR_DATA;

	u32 group_count, n_selectors;
	if (!get_bits(bd, 3, &group_count) || !get_bits(bd, 15, &n_selectors))
		return BZ_ERR_READ;
	if (group_count < 2 || group_count > MAX_GROUPS || n_selectors == 0)
		return BZ_ERR_DATA;

	// Selectors: move-to-front coded in unary.
	unsigned char mtf_groups[MAX_GROUPS];
	for (u32 i = 0; i < group_count; i++)
		mtf_groups[i] = u8(i);
	for (u32 i = 0; i < n_selectors; i++) {
		u32 j = 0;
		for (;;) {
			if (!get_bits(bd, 1, &v))
				return BZ_ERR_READ;
			if (!v)
				break;
			if (++j >= group_count)
				return BZ_ERR_DATA;
		}
		unsigned char g = mtf_groups[j];
		for (; j > 0; j--)
			mtf_groups[j] = mtf_groups[j - 1];
		mtf_groups[0] = g;
		bd->selectors[i] = g;
	}

	// Code lengths of each group: delta coded from a 5-bit start.
	int sym_count = sym_total + 2;
	for (u32 g = 0; g < group_count; g++) {
		u32 t;
		if (!get_bits(bd, 5, &t))
			return BZ_ERR_READ;
		for (int i = 0; i < sym_count; i++) {
			for (;;) {
				if (t < 1 || t > MAX_HUFCODE_BITS)
					return BZ_ERR_DATA;
				if (!get_bits(bd, 1, &v))
					return BZ_ERR_READ;
				if (!v)
					break;
				if (!get_bits(bd, 1, &v))
					return BZ_ERR_READ;
				t = v ? t - 1 : t + 1;
			}
			bd->groups[g].length[i] = u8(t);
		}
		bz_status st = build_group(&bd->groups[g], sym_count);
		if (st != BZ_OK)
			return st;
	}

	// Symbols: zero runs (RUNA/RUNB, bijective base 2), move-to-front
	// indexes, end of block.
	unsigned char mtf[256];
	for (int i = 0; i < 256; i++)
		mtf[i] = u8(i);
	unsigned int byte_count[256] = {};
	unsigned int dbuf_count = 0;
	unsigned int run = 0, run_pos = 0;
	u32 selector = 0;
	int left_in_group = 0;
	const group_data *group = nullptr;
	for (;;) {
		if (left_in_group-- == 0) {
			if (selector >= n_selectors)
				return BZ_ERR_DATA;
			group = &bd->groups[bd->selectors[selector++]];
			left_in_group = GROUP_SIZE - 1;
		}
		int sym;
		bz_status st = decode_symbol(bd, group, &sym);
		if (st != BZ_OK)
			return st;

		if (sym == SYMBOL_RUNA || sym == SYMBOL_RUNB) {
			if (run_pos == 0) {
				run_pos = 1;
				run = 0;
			}
			run += run_pos << sym;
			run_pos <<= 1;
			if (run > bd->dbuf_size)
				return BZ_ERR_DATA;
			continue;
		}
		if (run_pos) {
			run_pos = 0;
			if (run > bd->dbuf_size - dbuf_count)
				return BZ_ERR_DATA;
			unsigned char c = bd->sym_to_byte[mtf[0]];
			byte_count[c] += run;
			while (run--)
				bd->dbuf[dbuf_count++] = c;
		}
		if (sym > sym_total)
			break;	// end of block
		if (dbuf_count >= bd->dbuf_size)
			return BZ_ERR_DATA;
		int i = sym - 1;
		unsigned char m = mtf[i];
		for (; i > 0; i--)
			mtf[i] = mtf[i - 1];
		mtf[0] = m;
		unsigned char c = bd->sym_to_byte[m];
		byte_count[c]++;
		bd->dbuf[dbuf_count++] = c;
	}
	if (orig_ptr >= dbuf_count)
		return BZ_ERR_DATA;

	// Inverse BWT: the high bits of each entry link to the next position.
	unsigned int start = 0;
	for (int c = 0; c < 256; c++) {
		unsigned int n = byte_count[c];
		byte_count[c] = start;
		start += n;
	}
	for (unsigned int i = 0; i < dbuf_count; i++) {
		unsigned char c = bd->dbuf[i] & 0xff;
		bd->dbuf[byte_count[c]++] |= i << 8;
	}

	// Walk the chain, undoing the initial run-length coding: four equal
	// bytes are followed by a count of further copies.
	bd->block_crc = 0xffffffff;
	unsigned int pos = bd->dbuf[orig_ptr] >> 8;
	int same = 0;
	int last = -1;
	for (unsigned int k = 0; k < dbuf_count; k++) {
		u32 e = bd->dbuf[pos];
		unsigned char c = e & 0xff;
		pos = e >> 8;
		if (same == 4) {
			for (unsigned int r = 0; r < c; r++)
				if (!emit_byte(bd, u8(last), total))
					return BZ_ERR_WRITE;
			same = 0;
			last = -1;
			continue;
		}
		if (c == last) {
			same++;
		} else {
			same = 1;
			last = c;
		}
		if (!emit_byte(bd, c, total))
			return BZ_ERR_WRITE;
	}
	bd->block_crc = ~bd->block_crc;
	if (bd->block_crc != stored_crc)
		return BZ_ERR_CRC;
	bd->combined_crc = ((bd->combined_crc << 1) | (bd->combined_crc >> 31)) ^ bd->block_crc;
	return BZ_OK;
}

void report(void (*error)(char *x), const char *msg)
{
	if (error)
		error(const_cast<char *>(msg));
}

} // namespace

int __init bunzip2(unsigned char *inbuf, long len,
		   long (*fill)(void *, unsigned long),
		   long (*flush)(void *, unsigned long),
		   unsigned char *outbuf, long *posp,
		   void (*error)(char *x))
{
	int rc = -1;
	long total = 0;
	bz_status st = BZ_OK;
	u32 v;
	const char *msg = nullptr;

	if (posp)
		*posp = 0;
	if (!flush && !outbuf) {
		report(error, "No output buffer");
		return -1;
	}
	if (!inbuf && !fill) {
		report(error, "No input");
		return -1;
	}

	auto *bd = static_cast<bunzip_data *>(decompress_malloc(sizeof(bunzip_data)));
	if (!bd) {
		report(error, "Out of memory while allocating bunzip2 state");
		return -1;
	}
	*bd = bunzip_data{};
	bd->fill = inbuf ? nullptr : fill;
	bd->flush = flush;
	bd->outbuf = outbuf;
	if (inbuf) {
		bd->in = inbuf;
		bd->in_have = len > 0 ? len : 0;
	} else {
		bd->in = static_cast<unsigned char *>(decompress_malloc(BZ_IOBUF_SIZE));
		if (!bd->in) {
			report(error, "Out of memory while allocating input buffer");
			goto out_free_bd;
		}
	}
	if (flush) {
		bd->outblock = static_cast<unsigned char *>(decompress_malloc(BZ_OUTBUF_SIZE));
		if (!bd->outblock) {
			report(error, "Out of memory while allocating output buffer");
			goto out_free_in;
		}
	}

	// Stream header: "BZh" and the block size in units of 100k.
	if (!get_bits(bd, 24, &v) || v != 0x425a68 || !get_bits(bd, 8, &v) || v < '1' || v > '9') {
		report(error, "Not a bzip2 file");
		goto out_free_out;
	}
	bd->dbuf_size = 100000 * (v - '0');
	bd->dbuf = static_cast<u32 *>(decompress_malloc(bd->dbuf_size * sizeof(u32)));
	if (!bd->dbuf) {
		report(error, "Out of memory while allocating block buffer");
		goto out_free_out;
	}

	// CRC-32, most significant bit first.
	for (u32 i = 0; i < 256; i++) {
		u32 c = i << 24;
		for (int j = 0; j < 8; j++)
			c = c & 0x80000000 ? (c << 1) ^ 0x04c11db7 : c << 1;
		bd->crc_table[i] = c;
	}

	while ((st = read_block(bd, &total)) == BZ_OK)
		;
	switch (st) {
	case BZ_END:
		if (bd->flush && bd->out_used &&
		    bd->flush(bd->outblock, bd->out_used) != long(bd->out_used))
			msg = "write error";
		break;
	case BZ_ERR_CRC:
		msg = "bzip2 CRC mismatch";
		break;
	case BZ_ERR_READ:
		msg = bd->fill ? "read error" : "bzip2 data truncated";
		break;
	case BZ_ERR_WRITE:
		msg = "write error";
		break;
	case BZ_ERR_RANDOMISED:
		msg = "bzip2 randomised blocks are not supported";
		break;
	default:
		msg = "bzip2 data corrupted";
		break;
	}
	if (msg)
		report(error, msg);
	else
		rc = 0;

	decompress_free(bd->dbuf);
out_free_out:
	decompress_free(bd->outblock);
out_free_in:
	// Consumed: every byte read, the last one even if only partly used.
	if (posp)
		*posp = bd->consumed + long(bd->in_next);
	if (!inbuf)
		decompress_free(bd->in);
out_free_bd:
	decompress_free(bd);
	return rc;
}
