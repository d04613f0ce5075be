// The whole stand-in host SDK in one include.
#pragma once

#include "sdk/abort_callback.h"
#include "sdk/audio_chunk.h"
#include "sdk/cfg_var.h"
#include "sdk/code_page.h"
#include "sdk/component.h"
#include "sdk/console.h"
#include "sdk/exceptions.h"
#include "sdk/file_info.h"
#include "sdk/filesystem.h"
#include "sdk/guid.h"
#include "sdk/input.h"
#include "sdk/input_impl.h"
#include "sdk/service.h"
#include "sdk/strings.h"
