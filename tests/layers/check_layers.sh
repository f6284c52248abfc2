#!/usr/bin/env bash
# The layers stand one way: the kernel includes no header of the standard
# library or the runtime and links none of their targets; the standard
# library includes no header of the runtime and links none of its targets.
# Usage: check_layers.sh <source folder>
#
# However it is written: an include in any source or header file (also
# .cc, .hpp, .inc ...), with blanks, the %: spelling of '#', or continued on
# the next line; a link or an include folder in any CMake file of the layer,
# its arguments on one line or on many.
set -u
root=${1:?source folder}

exec perl -e '
use strict;
use warnings;
use File::Find;

my $root = shift;
my $status = 0;

sub slurp {
  my ($f) = @_;
  open(my $h, "<", $f) or return "";
  local $/;
  my $t = <$h>;
  close($h);
  return defined $t ? $t : "";
}

sub files_of {
  my ($folder, $wanted) = @_;
  my @out;
  return @out unless -d "$root/$folder";
  find({ no_chdir => 1, wanted => sub { push @out, $File::Find::name if -f $_ && $wanted->($_) } },
       "$root/$folder");
  return sort @out;
}

my $source = qr/\.(?:c|cc|cpp|cxx|c\+\+|h|hh|hpp|hxx|h\+\+|inc|inl|ipp|tpp|ixx)$/i;
my $cmake = qr{(?:^|/)CMakeLists\.txt$|\.cmake$};

# The include prefixes of a layer (the folders below its include/) and the
# layer folder itself; the targets its CMake files define.
sub prefixes {
  my ($layer) = @_;
  my %p = ($layer => 1);
  if (opendir(my $d, "$root/$layer/include")) {
    for my $e (readdir $d) { $p{$e} = 1 if $e !~ /^\./ && -d "$root/$layer/include/$e"; }
    closedir $d;
  }
  return sort keys %p;
}

# A CMake file without its comments, its lines joined.
sub cmake_text {
  my $t = slurp($_[0]);
  $t =~ s/#[^\n]*//g;
  $t =~ s/\s+/ /g;
  return $t;
}

sub targets {
  my ($layer) = @_;
  my %t;
  for my $f (files_of($layer, sub { $_[0] =~ $cmake })) {
    my $t = cmake_text($f);
    while ($t =~ /\badd_(?:library|executable)\s*\(\s*([A-Za-z0-9_.+-]+)/g) { $t{$1} = 1; }
  }
  return sort keys %t;
}

sub report {
  my ($what, $hits) = @_;
  return unless @$hits;
  print "$what\n", map { "$_\n" } @$hits;
  $status = 1;
}

sub check {
  my ($folder, @above) = @_;
  for my $layer (@above) {
    my $alt = join("|", map { quotemeta } prefixes($layer));
    my @hits;
    for my $f (files_of($folder, sub { $_[0] =~ $source })) {
      my $t = slurp($f);
      $t =~ s/\\\r?\n//g;    # continued lines are one line
      my $n = 0;
      for my $line (split /\n/, $t) {
        ++$n;
        push @hits, "$f:$n: $line"
          if $line =~ m{^\s*(?:#|%:)\s*include\s*["<](?:[^">]*/)?(?:$alt)/};
      }
    }
    report("$folder/ includes a header of $layer/:", \@hits);

    my $names = join("|", map { quotemeta } targets($layer));
    my @links;
    for my $f (files_of($folder, sub { $_[0] =~ $cmake })) {
      my $t = cmake_text($f);
      while ($t =~ /\b((?:target_)?link_libraries\s*\(([^)]*)\))/g) {
        my ($call, $args) = ($1, $2);
        push @links, "$f: $call" if $names ne "" && $args =~ /(?<![A-Za-z0-9_.+-])(?:$names)(?![A-Za-z0-9_.+-])/;
      }
      while ($t =~ /\b((?:target_)?include_directories\s*\(([^)]*)\))/g) {
        my ($call, $args) = ($1, $2);
        push @links, "$f: $call" if $args =~ m!(?:^|[\s/"\}])\Q$layer\E(?:/|[\s"]|$)!;
      }
    }
    report("$folder/ links a target or names an include folder of $layer/:", \@links);
  }
}

check("kernel", "stdlib", "runtime");
check("stdlib", "runtime");
print "layers stand one way\n" if $status == 0;
exit $status;
' "$root"
