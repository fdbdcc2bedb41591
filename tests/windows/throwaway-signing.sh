# Sourced by installer-test.sh (POSIX sh). A throwaway certificate authority
# and a code-signing certificate under it, made by openssl in FOLDER, for
# signing a test's installer the way a maker signs a release:
#   make_signing_certificate FOLDER   writes ca.pem, signer.p12 and password
#   verify_signed FILE CA             osslsigncode verify, its output shown
make_signing_certificate() {
  dir=$1
  mkdir -p "$dir"
  (umask 077 && openssl rand -hex 16 >"$dir/password")
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Korvat test CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=Korvat test code signing" \
    -keyout "$dir/signer.key" -out "$dir/signer.csr" 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=codeSigning" >"$dir/signer.ext"
  openssl x509 -req -in "$dir/signer.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 2 -extfile "$dir/signer.ext" -out "$dir/signer.pem" 2>/dev/null
  openssl pkcs12 -export -inkey "$dir/signer.key" -in "$dir/signer.pem" -certfile "$dir/ca.pem" \
    -passout "file:$dir/password" -out "$dir/signer.p12"
}
verify_signed() {
  osslsigncode verify -CAfile "$2" -in "$1"
}
