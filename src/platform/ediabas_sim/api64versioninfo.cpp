// The stand-in library's version resource, read from the file by platform::ModuleInspector the
// way Windows reads a DLL's VS_VERSIONINFO. It says what this library is: our own EDIABAS API
// implementation of the EdiabasLib kind (it reads EdiabasLib.config beside itself), so the
// configuration tools treat it as EdiabasLib. API64_FILE_VERSION comes from the project version.

#ifndef API64_FILE_VERSION
#error "API64_FILE_VERSION must be defined by the build"
#endif

extern "C" __attribute__((used, section(".morva_version"))) const char api64VersionResource[]
    = "\\=" API64_FILE_VERSION "\n"
      "\\VarFileInfo\\Translation=0409 04b0\n"
      "\\StringFileInfo\\040904b0\\CompanyName=Morva 2.0 project\n"
      "\\StringFileInfo\\040904b0\\FileDescription=EDIABAS API stand-in of Morva (EdiabasLib-type "
      "implementation)\n"
      "\\StringFileInfo\\040904b0\\LegalCopyright=Copyright (C) the Morva 2.0 developers\n"
      "\\StringFileInfo\\040904b0\\ProductName=Morva EDIABAS stand-in\n"
      "\\StringFileInfo\\040904b0\\FileVersion=" API64_FILE_VERSION "\n"
      "\\StringFileInfo\\040904b0\\OriginalFilename=libapi64.so\n";
