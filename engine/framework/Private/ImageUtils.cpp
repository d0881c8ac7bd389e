/*
 * Converts RGBA images to and from PNG and JPEG in memory. CompressImage chooses the codec by
 * format name, DecompressImage by the leading bytes of the data. Both hold image sides to
 * MaxDimension and leave Out empty on failure. PNG uses libpng's simplified API, which reports
 * through return values, while JPEG errors come back through the setjmp in each JPEG function.
 */
#include "Framework/ImageUtils.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace
{
// libjpeg reports errors by calling error_exit, which must not return; it jumps back to the caller here. Only C data
// lives between the setjmp and the jump.
struct FJpegError
{
	// Must stay the first member: OnJpegError receives a pointer to it and casts that to
	// FJpegError.
	jpeg_error_mgr Manager;
	std::jmp_buf Jump;
};

[[noreturn]] void OnJpegError(j_common_ptr Info)
{
	// The value 1 makes setjmp return non-zero, which sends the caller into its cleanup branch.
	std::longjmp(reinterpret_cast<FJpegError*>(Info->err)->Jump, 1);
}

// Empty to replace libjpeg's default, which prints to stderr. Warnings are still counted in
// num_warnings, which DecompressJpeg reads.
void OnJpegMessage(j_common_ptr)
{
}

bool CompressPng(TArray<uint8>& Out, const FImage& Image)
{
	png_image Png;
	std::memset(&Png, 0, sizeof(Png));
	Png.version = PNG_IMAGE_VERSION;
	Png.width = png_uint_32(Image.SizeX);
	Png.height = png_uint_32(Image.SizeY);
	Png.format = PNG_FORMAT_RGBA;
	png_alloc_size_t Size = 0;
	// With a null buffer libpng only works out the size. The limit is the largest int32, since the
	// array is sized with one. A row stride of 0 means tightly packed rows.
	if (!png_image_write_to_memory(&Png, nullptr, &Size, 0, Image.RawData.GetData(), 0, nullptr) || Size > 0x7fffffff)
		return false;
	Out.SetNum(int32(Size));
	if (!png_image_write_to_memory(&Png, Out.GetData(), &Size, 0, Image.RawData.GetData(), 0, nullptr))
		return false;
	// The second call stores the number of bytes written, so the array is cut to that.
	Out.SetNum(int32(Size));
	return true;
}

bool DecompressPng(const uint8* Data, int64 Num, FImage& Out)
{
	png_image Png;
	std::memset(&Png, 0, sizeof(Png));
	Png.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_memory(&Png, Data, size_t(Num)))
		return false;
	// Checked from the header before any pixels are allocated, so a small file that claims huge
	// dimensions costs no image memory.
	if (Png.width == 0 || Png.height == 0 || Png.width > png_uint_32(FImageUtils::MaxDimension) ||
		Png.height > png_uint_32(FImageUtils::MaxDimension))
	{
		// The opened read state holds libpng memory that has to be released when the read is
		// abandoned.
		png_image_free(&Png);
		return false;
	}
	// Asks libpng to convert whatever the file holds, such as grey or palette pixels, to 8-bit
	// RGBA.
	Png.format = PNG_FORMAT_RGBA;
	Out = FImage(int32(Png.width), int32(Png.height));
	if (!png_image_finish_read(&Png, nullptr, Out.RawData.GetData(), 0, nullptr))
	{
		png_image_free(&Png);
		return false;
	}
	return true;
}

bool CompressJpeg(TArray<uint8>& Out, const FImage& Image, int32 Quality)
{
	jpeg_compress_struct Info;
	FJpegError Error;
	unsigned char* Memory = nullptr;
	unsigned long MemorySize = 0;
	Info.err = jpeg_std_error(&Error.Manager);
	Error.Manager.error_exit = OnJpegError;
	Error.Manager.output_message = OnJpegMessage;
	// Returns 0 when first called, so the branch is skipped; it is entered only when a later
	// libjpeg call fails and jumps back here.
	if (setjmp(Error.Jump))
	{
		jpeg_destroy_compress(&Info);
		std::free(Memory);
		return false;
	}
	jpeg_create_compress(&Info);
	jpeg_mem_dest(&Info, &Memory, &MemorySize);
	Info.image_width = JDIMENSION(Image.SizeX);
	Info.image_height = JDIMENSION(Image.SizeY);
	Info.input_components = 4;
	// Each pixel is read as four bytes, but JPEG stores no alpha, so transparency is lost.
	Info.in_color_space = JCS_EXT_RGBA;
	jpeg_set_defaults(&Info);
	// Quality is clamped to 1 to 100: 0 becomes 1 and 250 becomes 100.
	jpeg_set_quality(&Info, Quality < 1 ? 1 : Quality > 100 ? 100 : Quality, TRUE);
	jpeg_start_compress(&Info, TRUE);
	while (Info.next_scanline < Info.image_height)
	{
		// libjpeg takes a non-const row but only reads it. Each write advances next_scanline,
		// which ends the loop.
		JSAMPROW Row = const_cast<JSAMPROW>(Image.GetPixel(0, int32(Info.next_scanline)));
		jpeg_write_scanlines(&Info, &Row, 1);
	}
	jpeg_finish_compress(&Info);
	jpeg_destroy_compress(&Info);
	const bool bFits = MemorySize <= 0x7fffffff;
	if (bFits)
		Out = TArray<uint8>(Memory, int32(MemorySize));
	// jpeg_mem_dest allocated this buffer with malloc, so it is released with free once the bytes
	// are copied out.
	std::free(Memory);
	return bFits;
}

bool DecompressJpeg(const uint8* Data, int64 Num, FImage& Out)
{
	jpeg_decompress_struct Info;
	FJpegError Error;
	Info.err = jpeg_std_error(&Error.Manager);
	Error.Manager.error_exit = OnJpegError;
	Error.Manager.output_message = OnJpegMessage;
	if (setjmp(Error.Jump))
	{
		jpeg_destroy_decompress(&Info);
		return false;
	}
	jpeg_create_decompress(&Info);
	jpeg_mem_src(&Info, Data, static_cast<unsigned long>(Num));
	if (jpeg_read_header(&Info, TRUE) != JPEG_HEADER_OK || Info.image_width == 0 || Info.image_height == 0 ||
		Info.image_width > JDIMENSION(FImageUtils::MaxDimension) ||
		Info.image_height > JDIMENSION(FImageUtils::MaxDimension))
	{
		jpeg_destroy_decompress(&Info);
		return false;
	}
	Info.out_color_space = JCS_EXT_RGBA;
	jpeg_start_decompress(&Info);
	Out = FImage(int32(Info.output_width), int32(Info.output_height));
	while (Info.output_scanline < Info.output_height)
	{
		JSAMPROW Row = Out.GetPixel(0, int32(Info.output_scanline));
		jpeg_read_scanlines(&Info, &Row, 1);
	}
	// A truncated stream is padded by libjpeg with a warning; treat it as damage.
	const bool bDamaged = Error.Manager.num_warnings > 0;
	jpeg_finish_decompress(&Info);
	jpeg_destroy_decompress(&Info);
	return !bDamaged;
}
} // namespace

EImageFormat FImageUtils::FormatFromName(const FString& Name)
{
	if (Name == "png")
		return EImageFormat::PNG;
	if (Name == "jpg" || Name == "jpeg")
		return EImageFormat::JPEG;
	return EImageFormat::Invalid;
}

EImageFormat FImageUtils::DetectFormat(const uint8* Data, int64 Num)
{
	// The PNG signature. The JPEG test below needs just three bytes: the start-of-image marker FF
	// D8 and the FF that opens the next marker.
	static const uint8 PngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
	if (Data && Num >= 8 && std::memcmp(Data, PngMagic, 8) == 0)
		return EImageFormat::PNG;
	if (Data && Num >= 3 && Data[0] == 0xFF && Data[1] == 0xD8 && Data[2] == 0xFF)
		return EImageFormat::JPEG;
	return EImageFormat::Invalid;
}

bool FImageUtils::CompressImage(TArray<uint8>& Out, const FString& FormatName, const FImage& Image, int32 Quality)
{
	Out.Reset();
	const EImageFormat Format = FormatFromName(FormatName);
	if (!Image.IsValid() || Image.SizeX > MaxDimension || Image.SizeY > MaxDimension || Format == EImageFormat::Invalid)
		return false;
	const bool bOk = Format == EImageFormat::PNG ? CompressPng(Out, Image) : CompressJpeg(Out, Image, Quality);
	if (!bOk)
		Out.Reset();
	return bOk;
}

bool FImageUtils::DecompressImage(const uint8* Data, int64 Num, FImage& Out, EImageFormat* OutFormat)
{
	const EImageFormat Format = DetectFormat(Data, Num);
	if (OutFormat)
		*OutFormat = Format;
	const bool bOk = Format == EImageFormat::PNG ? DecompressPng(Data, Num, Out)
		: Format == EImageFormat::JPEG			 ? DecompressJpeg(Data, Num, Out)
												 : false;
	if (!bOk)
		Out = FImage();
	return bOk;
}
