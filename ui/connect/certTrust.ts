// The certificate trust step of the connect flow, as for SSH host keys: an
// FTPS certificate the system does not vouch for is shown to the user and,
// when trusted, sent back as `trustCertificate` on a second connect, which
// makes the host remember it for that host and port. A certificate that
// differs from the one remembered is refused, showing both fingerprints.
import type { CertificateError } from "../client/errors";
import type { ConnParams, ConnectResult } from "../client/types";
import type { ConnectPorts } from "./connectFlow";

export const changedCertTitle = "Server certificate changed. Connection refused.";

const details = (c: CertificateError): string =>
  `Subject: ${c.subject || "(none)"}\nIssuer: ${c.issuer || "(none)"}\n` +
  `Valid from ${c.validFrom || "?"} until ${c.validUntil || "?"}\nSHA-256 fingerprint: ${c.fingerprint}`;

export const unknownCertBody = (c: CertificateError): string =>
  `The certificate of ${c.host}:${c.port} is not vouched for by this system ` +
  `(for example, it is self-signed).\n\n${details(c)}\n\nIf the fingerprint matches what the ` +
  `server's administrator gave you, trust it. Vintrel FTP will remember it for this server ` +
  `and refuse the connection if it ever changes.`;

export const changedCertBody = (c: CertificateError): string =>
  `The certificate of ${c.host}:${c.port} is not the one you trusted before. This can mean the ` +
  `certificate was renewed, or that someone is intercepting the connection.\n\n` +
  `Trusted before: ${c.trustedFingerprint ?? "?"}\nPresented now:\n${details(c)}\n\n` +
  `Check with the server's administrator. If the change is expected, remove the line for ` +
  `${c.host}:${c.port} from ${c.file ?? "Vintrel FTP's trusted_certificates file (in the app's data folder)"} ` +
  `and connect again.`;

/**
 * Yields the result of the trusted second connect, or null when the flow ends
 * here (a changed certificate, or the user did not trust it). A failing
 * second connect rejects with its error.
 */
export async function trustCertificate(
  ports: Pick<ConnectPorts, "append" | "confirm" | "connect">,
  params: ConnParams,
  cert: CertificateError,
): Promise<ConnectResult | null> {
  const where = `${params.host}:${cert.port || params.port}`;
  if (cert.changed) {
    ports.append(
      "error",
      `${where} presented a DIFFERENT certificate than before (SHA-256 ${cert.fingerprint}). Connection refused.`,
    );
    await ports.confirm(changedCertTitle, changedCertBody(cert), "OK");
    return null;
  }
  const trusted = await ports.confirm(`Trust the certificate of ${where}?`, unknownCertBody(cert), "Trust and connect");
  if (!trusted) {
    ports.append("info", "Connection cancelled: certificate not trusted");
    return null;
  }
  const result = await ports.connect({ ...params, trustCertificate: cert.fingerprint });
  ports.append("info", `Saved the certificate of ${where}: SHA-256 ${cert.fingerprint}`);
  return result;
}
