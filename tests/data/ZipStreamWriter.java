// Writes a ZIP of a folder to standard output with java.util.zip's
// ZipOutputStream, as Java programs write them: deflated entries with data
// descriptors (general-purpose flag bit 3), a directory entry per folder.
//
// Usage: java ZipStreamWriter.java FOLDER > archive.zip

import java.io.BufferedOutputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;

public class ZipStreamWriter {
  public static void main(String[] args) throws IOException {
    Path folder = Paths.get(args[0]);
    List<Path> paths;
    try (Stream<Path> walk = Files.walk(folder)) {
      paths = walk.filter(p -> !p.equals(folder)).sorted().collect(Collectors.toList());
    }
    try (ZipOutputStream zip = new ZipOutputStream(new BufferedOutputStream(System.out))) {
      for (Path path : paths) {
        String name = folder.relativize(path).toString().replace('\\', '/');
        if (Files.isDirectory(path)) {
          zip.putNextEntry(new ZipEntry(name + "/"));
        } else {
          zip.putNextEntry(new ZipEntry(name));
          Files.copy(path, zip);
        }
        zip.closeEntry();
      }
    }
  }
}
